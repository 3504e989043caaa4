// The entry of every test program: each test process gets a throw-away home, so that no test
// ever reads or writes the user's own files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestIsolation.h"
#include "tests/support/TestSupport.h"

namespace {

// Whether the home of a failed test is kept for looking at.
bool sKeepFailedHome = false;

// The write end of the pipe that the home's watcher reads.
int sHomeWatch = -1;

// A process of its own that removes the home once this one has ended without saying that the
// home stays: a crash, or the kill at a time-out, leaves no home behind either (unless a failed
// one is to be kept: a crash is a failure). It is a grandchild in a session of its own, so that a
// kill of this process's tree misses it, and holds none of this process's files but the pipe.
void WatchTheHome(const std::string& home) {
    int watch[2];
    if (pipe2(watch, O_CLOEXEC) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != watch[0])
                close(fd);
        char said = 0;
        while (read(watch[0], &said, 1) < 0 && errno == EINTR) {
        }
        if (said != 'k' && !sKeepFailedHome) {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        }
        _exit(0);
    }
    close(watch[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
        sHomeWatch = watch[1];
    } else {
        close(watch[1]);
    }
}

} // namespace

// The system libraries' leaks that the leak checker passes over in this process; the programs it
// starts get the same list through LSAN_OPTIONS (main).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    const bool ownHome = getenv("QUARN_TEST_HOME") == nullptr;
    const std::string& home = TestSupport::TestHome();
    const char* keep = getenv("QUARN_KEEP_FAILED_TEST_HOME");
    sKeepFailedHome = keep && *keep;
    // Registered first, so it runs last: trace files still being written at exit land first. Only
    // the process that made the home removes it (a child that the test forked and that exits does
    // not). The home of a failed test is kept for looking at only when QUARN_KEEP_FAILED_TEST_HOME
    // asks for it.
    static pid_t owner = getpid();
    if (ownHome) {
        WatchTheHome(home);
        std::atexit([] {
            if (getpid() != owner)
                return;
            if (sKeepFailedHome && (testing::UnitTest::GetInstance()->failed_test_count() > 0 ||
                                    testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed())) {
                fprintf(stderr, "The test home is kept for looking at: %s\n",
                        TestSupport::TestHome().c_str());
                if (sHomeWatch >= 0 && write(sHomeWatch, "k", 1) != 1)
                    perror("the test home's watcher");
                return;
            }
            std::error_code ignored;
            std::filesystem::remove_all(TestSupport::TestHome(), ignored);
        });
    }
    setenv("QUARN_TEST_HOME", home.c_str(), 1);
    // fontconfig's leak under a deep home (system-libraries.lsan.supp), as a long TMPDIR makes it,
    // would fail each program a test starts as well.
    const char* leaks = getenv("LSAN_OPTIONS");
    if (!leaks || !std::strstr(leaks, "suppressions="))
        setenv("LSAN_OPTIONS",
               ((leaks && *leaks ? std::string(leaks) + ":" : std::string()) +
                "suppressions=" QUARN_TEST_SUPPORT_DIR "/system-libraries.lsan.supp")
                   .c_str(),
               1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::string folder = home + "/" + variable;
        mkdir(folder.c_str(), 0700);
        setenv(variable, folder.c_str(), 1);
    }
    setenv("HOME", home.c_str(), 1);
    // What the tests and the programs they start make in the temporary folder goes with the home.
    const std::string temporary = home + "/tmp";
    mkdir(temporary.c_str(), 0700);
    setenv("TMPDIR", temporary.c_str(), 1);
    // No session bus: nothing reaches the user's Secret Service; a test that needs one starts its
    // own (TestSupport::SecretServiceSession).
    setenv("DBUS_SESSION_BUS_ADDRESS", TestSupport::kNoSessionBusAddress, 1);
    setenv("LANGUAGE", "en", 1);
    // The certificates the tests trust (FTPTest::TrustTestCertificate), looked up as they are
    // needed, so that a test process's trust store, read once, holds every test's own.
    const std::string trusted = home + "/trusted-certificates";
    mkdir(trusted.c_str(), 0700);
    setenv("SSL_CERT_DIR", trusted.c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    // A death test re-runs this program for the one test, so its child starts clean.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestSupport::InstallProcessStateGuard();
    return RUN_ALL_TESTS();
}
