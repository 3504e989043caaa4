// The entry of every test program: each test process gets a throw-away home, so that no test
// ever reads or writes the user's own files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestIsolation.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
    const bool ownHome = getenv("QUARN_TEST_HOME") == nullptr;
    const std::string& home = TestSupport::TestHome();
    // Registered first, so it runs last: trace files still being written at exit land first. Only
    // the process that made the home removes it (a child that the test forked and that exits does
    // not), and only when every test passed: the home of a failed test is kept for looking at, and
    // so is that of a process that ended without exiting (a crash, a time-out).
    static pid_t owner = getpid();
    if (ownHome)
        std::atexit([] {
            if (getpid() != owner)
                return;
            if (testing::UnitTest::GetInstance()->failed_test_count() > 0 ||
                testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
                fprintf(stderr, "The test home is kept for looking at: %s\n",
                        TestSupport::TestHome().c_str());
                return;
            }
            std::error_code ignored;
            std::filesystem::remove_all(TestSupport::TestHome(), ignored);
        });
    setenv("QUARN_TEST_HOME", home.c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::string folder = home + "/" + variable;
        mkdir(folder.c_str(), 0700);
        setenv(variable, folder.c_str(), 1);
    }
    setenv("HOME", home.c_str(), 1);
    // No session bus: nothing reaches the user's Secret Service; a test that needs one starts its
    // own (TestSupport::SecretServiceSession).
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-session-bus").c_str(), 1);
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
