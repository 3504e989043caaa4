#include "tests/Protocols/FTPTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "Utilities/Transcript.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace FTPTest {

Vsftpd::Vsftpd(const std::string& root, const std::string& fixture, const std::vector<std::string>& more) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        mProblem = "no pipes";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string script = std::string(QUARN_SOURCE_DIR) + "/scripts/fixtures/" + fixture;
    std::vector<char*> arguments{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                                 const_cast<char*>(root.c_str())};
    for (const std::string& argument : more)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const int spawned = posix_spawnp(&mFixture, "python3", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    if (spawned != 0) {
        mFixture = -1;
        close(output[0]);
        mProblem = "python3 could not be started";
        return;
    }
    // The fixture writes the port once the server answers, or ends.
    std::string line;
    char byte;
    while (read(output[0], &byte, 1) == 1 && byte != '\n')
        line += byte;
    close(output[0]);
    if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) {
        mPort = uint16_t(std::stoi(line));
        return;
    }
    int status = 0;
    waitpid(mFixture, &status, 0);
    mFixture = -1;
    mMissing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    mProblem = "the vsftpd fixture did not start it";
}

Vsftpd::~Vsftpd() {
    if (mInput >= 0)
        close(mInput); // the fixture stops the server when its input ends
    if (mFixture > 0) {
        int status;
        waitpid(mFixture, &status, 0);
    }
}

DomainError OpenAnonymous(Engine& engine, uint16_t port, UInt8 auth_type) {
    if (const DomainError result =
            engine.Run([&] { return engine.ftp.ftp_resolve("127.0.0.1", auth_type, 1, nullptr); }))
        return result;
    char password[8] = "";
    if (const DomainError result = engine.Run([&] {
            return engine.ftp.ftp_open("127.0.0.1", port, "", password, auth_type, auth_type == 4, true);
        }))
        return result;
    char folder[1024];
    return engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); });
}

std::string TranscriptText() {
    std::string text = GetTranscriptWindow().Text();
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

bool MakeTestCertificate(std::string* certificate, std::string* key) {
    const std::string folder = TestSupport::MakeTemporaryFolder("ftps-certificate");
    *certificate = folder + "/server.pem";
    *key = folder + "/server.key";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                             *key + " -out " + *certificate + " >/dev/null 2>&1";
    return std::system(make.c_str()) == 0;
}

} // namespace FTPTest
