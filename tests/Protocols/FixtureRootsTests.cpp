// The test servers' fixtures serve only folders of the test home: an empty, relative or outside
// root fails the test before any server starts, and the fixture scripts refuse it themselves.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/Protocols/FTPTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Each entry defeats a different shortcut in a path check: the empty string, two relative names,
// the filesystem root, and the home itself, which is not a folder inside it. The last three begin
// with the home's own text, so comparing prefixes is not enough: with a home of /t/home,
// "/t/home/../elsewhere" is /t/elsewhere and "/t/home-beside" is a sibling.
std::vector<std::string> RefusedRoots() {
    const std::string home = TestSupport::TestHome();
    return {"",   "sftp-root",  "./sftp-root",          "/",
            home, home + "/..", home + "/../elsewhere", home + "-beside"};
}

TEST(FixtureRoots, AServerFixtureGivenARootOutsideTheTestHomeFailsTheTestAndStartsNothing) {
    // Each entry wraps a constructor and hands the fixture back as the common base, so one loop
    // can run servers of different classes.
    const std::vector<
        std::pair<std::string, std::function<std::unique_ptr<FTPTest::FixtureServer>(const std::string&)>>>
        fixtures = {
            {"vsftpd", [](const std::string& root) { return std::make_unique<FTPTest::Vsftpd>(root); }},
            {"proftpd", [](const std::string& root) { return std::make_unique<FTPTest::Proftpd>(root); }},
            {"pure-ftpd", [](const std::string& root) { return std::make_unique<FTPTest::PureFtpd>(root); }},
            {"pyftpdlib", [](const std::string& root) { return std::make_unique<FTPTest::PyFtpdlib>(root); }},
            {"inetutils-ftpd",
             [](const std::string& root) { return std::make_unique<FTPTest::InetutilsFtpd>(root); }},
            {"dropbear",
             [](const std::string& root) {
                 // SSHFixtureServer takes the script's name as well as the root, so two entries
                 // share the class.
                 return std::make_unique<FTPTest::SSHFixtureServer>("dropbear-sftp.py", root);
             }},
            {"proftpd's mod_sftp",
             [](const std::string& root) {
                 return std::make_unique<FTPTest::SSHFixtureServer>("proftpd-sftp.py", root);
             }},
        };
    for (const auto& [name, start] : fixtures)
        for (const std::string& root : RefusedRoots()) {
            SCOPED_TRACE(name + " serving \"" + root + "\"");
            // Declared outside the macro below, which runs its statement in a block of its own, so
            // that the fixture outlives it and can be asked for its port and problem.
            std::unique_ptr<FTPTest::FixtureServer> server;
            // The macro catches the failure that the constructor reports and passes only if there
            // is exactly one, nonfatal, with this text in it.
            EXPECT_NONFATAL_FAILURE(server = start(root), "is not started:");
            ASSERT_TRUE(server);
            EXPECT_EQ(server->Port(), 0);
            EXPECT_NE(server->Problem().find("would serve a folder outside the test home"), std::string::npos)
                << server->Problem();
        }
}

// The scripts themselves, as another caller might run them: refused (status 64) before they look
// for their server, so the same whether it is installed or not.
TEST(FixtureRoots, TheFixtureScriptsRefuseARootOutsideTheTestHome) {
    const std::string folder = std::string(QUARN_SOURCE_DIR) + "/scripts/fixtures/";
    for (const char* script : {"vsftpd-writable.py", "vsftpd-tls.py", "vsftpd-list.py", "proftpd-writable.py",
                               "pureftpd-server.py", "pyftpdlib-server.py", "inetutils-ftpd.py",
                               "dropbear-sftp.py", "proftpd-sftp.py"})
        for (const std::string& root : RefusedRoots()) {
            // The quotes keep the empty root visible in a failure's trace.
            SCOPED_TRACE(std::string(script) + " serving \"" + root + "\"");
            int status = 0;
            // Every script gets the same arguments, root first; -B keeps Python from writing
            // bytecode caches beside the scripts.
            const std::string output = TestSupport::RunProgram(
                {"python3", "-B", folder + script, root, "cert.pem", "key.pem"}, "", &status);
            EXPECT_EQ(status, 64) << output;
            // The output has to begin with the word, not merely contain it. Output shorter than
            // the 8 characters compares unequal and fails without throwing.
            EXPECT_EQ(output.compare(0, 8, "refused:"), 0) << output;
        }
}

} // namespace
