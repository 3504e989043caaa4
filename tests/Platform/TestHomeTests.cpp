// The test home's bounds: what the fixtures may write into, and the home's going when its process
// ends.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

namespace {

// A folder beside the test home, outside it, made for one test and removed after it: where a
// write that the guard let through would land.
class BesideTheHome {
public:
    BesideTheHome() {
        // The name begins with the home's own path, so a check that merely compared string
        // prefixes would take this folder for part of the home.
        std::string pattern = TestSupport::TestHome() + "-beside-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the folder's real name. If it
        // fails, path stays empty, and the tests assert against that before they use it.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~BesideTheHome() {
        std::error_code ignored;
        // An empty path means no folder was made. The error_code overload keeps a failed removal
        // from throwing out of the destructor.
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

TEST(TestHome, OnlyPathsBelowItAreInsideIt) {
    const std::string home = TestSupport::TestHome();
    // The home itself counts as outside, and so does a path that climbs out of it:
    // home/a/../../elsewhere goes down one level and up two, while home/a/../b comes back only as
    // far as the home.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"", false},
        {"file0", false},
        {"./file0", false},
        {"/", false},
        {"/file0", false},
        {home, false},
        {home + "/", false},
        {home + "/..", false},
        {home + "/../elsewhere", false},
        {home + "/a/../../elsewhere", false},
        {home + "-beside/file0", false},
        {home + "/sftp-root", true},
        {home + "/sftp-root/file0", true},
        {home + "/a/../b/日本語.txt", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(TestSupport::InsideTestHome(c.path)), c.inside) << "\"" << c.path << "\"";
    EXPECT_EQ(std::string(TestSupport::InsideTestHome("").message()),
              "an empty path stands for no folder of the test home");
    EXPECT_EQ(std::string(TestSupport::InsideTestHome("/file0").message()),
              "\"/file0\" is outside the test home " + home);
}

TEST(TestHome, AFileOutsideItFailsTheTestAndIsNotWritten) {
    const BesideTheHome beside;
    ASSERT_FALSE(beside.path.empty());
    // The process number keeps a file left in the working directory by another run from being
    // taken for one written here.
    const std::string relative = "quarn-refused-" + std::to_string(getpid());
    for (const std::string& path : {std::string(), relative, beside.path + "/file0"}) {
        // The macro intercepts the failure that WriteWholeFile reports and passes if there is
        // exactly one, non-fatal and containing this text, so an expected refusal does not fail
        // this test.
        EXPECT_NONFATAL_FAILURE(TestSupport::WriteWholeFile(path, "x"), "not written:");
        EXPECT_FALSE(!path.empty() && Exists(path)) << path;
    }
    EXPECT_TRUE(TestSupport::FolderEntries(beside.path).empty());
    const std::string inside = TestSupport::MakeTemporaryFolder("written") + "/a.txt";
    TestSupport::WriteWholeFile(inside, "x");
    EXPECT_EQ(TestSupport::ReadWholeFile(inside), "x");
}

TEST(TestHome, AFolderOutsideItFailsTheTestAndIsNotEmptied) {
    const BesideTheHome beside;
    ASSERT_FALSE(beside.path.empty());
    ASSERT_TRUE(std::filesystem::create_directory(beside.path + "/kept"));
    // The "." entry is the working directory of the test process, which would lose its contents if
    // the guard let it through.
    for (const std::string& folder : {std::string(), std::string("."), beside.path})
        EXPECT_NONFATAL_FAILURE(TestSupport::EmptyFolder(folder), "not emptied:");
    EXPECT_EQ(TestSupport::FolderEntries(beside.path), std::vector<std::string>{"kept"});
}

TEST(TestHome, AHintIsOneName) {
    for (const char* hint : {"", ".", "..", "a/b", "/"})
        EXPECT_THROW(TestSupport::MakeTemporaryFolder(hint), std::invalid_argument) << hint;
}

// Run by the next test in a process of its own, whose home it then looks for; passed over in a
// run of its own.
TEST(TestHome, EndsAsItsParentAsks) {
    const char* outcome = getenv("QUARN_TEST_HOME_CHILD");
    if (!outcome || !*outcome)
        GTEST_SKIP() << "run by TestHome.GoesWhenItsProcessEndsUnlessAFailedOneIsAskedToBeKept";
    TestSupport::WriteWholeFile(TestSupport::MakeTemporaryFolder("sftp-root") + "/file0", "x");
    // As ctest ends a test at its time-out.
    if (std::string(outcome) == "killed")
        kill(getpid(), SIGKILL);
    // A child asked to "fail" fails here and exits with 1, one asked to "pass" exits with 0, and a
    // killed one does not get this far.
    EXPECT_EQ(std::string(outcome), "pass");
}

TEST(TestHome, GoesWhenItsProcessEndsUnlessAFailedOneIsAskedToBeKept) {
    // A home stays when its process did not pass and the keep variable has a value. An empty value
    // counts as none: "fail" with "" is removed.
    const struct {
        const char* outcome;
        const char* keep;
        bool kept;
    } cases[] = {
        {"pass", nullptr, false}, {"fail", nullptr, false},   {"fail", "", false},   {"pass", "1", false},
        {"fail", "1", true},      {"killed", nullptr, false}, {"killed", "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + (c.keep ? std::string(" keep=\"") + c.keep + "\"" : ""));
        const std::string temporary = TestSupport::MakeTemporaryFolder("child-tmp");
        std::string output;
        int status = 0;
        {
            // The child must make a home of its own, so this process's QUARN_TEST_HOME is taken
            // away, and TMPDIR points at a folder made for this case, where the child's home is
            // then the one entry to look for. The scope ends with the run, before the checks.
            const ScopedEnvironment child({{"QUARN_TEST_HOME", nullptr},
                                           {"TMPDIR", temporary.c_str()},
                                           {"QUARN_TEST_HOME_CHILD", c.outcome},
                                           {"QUARN_KEEP_FAILED_TEST_HOME", c.keep}});
            output = TestSupport::RunProgram(
                {"/proc/self/exe", "--gtest_filter=TestHome.EndsAsItsParentAsks"}, "", &status);
        }
        const std::string outcome = c.outcome;
        // RunProgram reports -1 for the child that SIGKILL ended, which has no exit code.
        EXPECT_EQ(status, outcome == "pass" ? 0 : outcome == "fail" ? 1 : -1) << output;
        // A killed process's home goes after it, from its watcher.
        if (!c.kept) {
            EXPECT_TRUE(
                TestSupport::WaitFor([&] { return TestSupport::FolderEntries(temporary).empty(); }, 60))
                << output;
        }
        const std::vector<std::string> left = TestSupport::FolderEntries(temporary);
        EXPECT_EQ(left.size(), c.kept ? 1u : 0u) << output;
        // The note is expected from a failed child alone. A killed one leaves its home behind too
        // when asked, but has no chance to print anything.
        EXPECT_EQ(output.find("The test home is kept for looking at: " + temporary + "/quarn-test-") !=
                      std::string::npos,
                  c.kept && outcome == "fail")
            << output;
        if (c.kept && left.size() == 1) {
            // A kept home holds what its test made, its own temporary folder among it.
            EXPECT_EQ(left[0].compare(0, 11, "quarn-test-"), 0) << left[0];
            EXPECT_TRUE(Exists(temporary + "/" + left[0] + "/tmp"));
        }
    }
}
