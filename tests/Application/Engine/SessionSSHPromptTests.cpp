// SFTP logins that ask, end to end: the real ssh against the tests' sshd runs the bundle's Askpass
// Relay, which asks the receiver on the main loop, as the program's entry makes it; the windows'
// questions go to the headless interface. Passwords (stored, in the keyring, in a keyring that
// answers late, typed, refused), a key's pass phrase, a host key not yet known (accepted, refused) and a host
// key that changed.
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/ChildProcessRelay.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Engine/SSHPromptHandling.h"
#include "Application/Engine/SSHPromptHelper.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/InternetPasswords.h"
#include "Utilities/Keychain.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char kPassword[] = "Correct horse 7";

class SessionSSHPrompts : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        mReceiver = std::make_unique<SSHPromptHelper>(handle_ssh_prompt);
    }
    void TearDown() override {
        ServerSessionTestBase::TearDown();
        mReceiver.reset();
    }

    // An SFTP server whose ssh asks as the options say, the sessions' ssh set to it unless it
    // cannot run (Skip says why).
    std::unique_ptr<Server> Start(const SSHServer::Options& options, const char* name) {
        auto server =
            std::make_unique<Server>(Kind::SFTP, TestSupport::MakeTemporaryFolder(name), true, options);
        if (server->Skip().empty())
            UseSSHOf(*server);
        return server;
    }
    // The error the failed attempt reported to the New Connection sheet, once it has.
    std::string Failure(TransferWindow* w) {
        const auto reported = [this] {
            for (const HeadlessSessionInterface::Call& call : mInterface->calls)
                if (call.kind == "connect")
                    return call.text;
            return std::string();
        };
        if (!RunUntil([&] { return !reported().empty(); }))
            return std::string("none, ") + quarn_state_name(w->quarn_state);
        return reported();
    }

    std::unique_ptr<SSHPromptHelper> mReceiver;
};

SSHServer::Options PasswordLogin() {
    SSHServer::Options options;
    options.password = kPassword;
    return options;
}

TEST_F(SessionSSHPrompts, TheLocationsPasswordGoesToSshWithoutAQuestion) {
    const std::unique_ptr<Server> server = Start(PasswordLogin(), "ssh-password");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    TransferWindow* w = NewWindow(170, server->AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location(true)), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    EXPECT_TRUE(Kinds().empty());
    EXPECT_TRUE(w->connection.ssh_password_sent);
}

TEST_F(SessionSSHPrompts, AKeyringPasswordLogsInWithoutAQuestion) {
    const std::unique_ptr<Server> server = Start(PasswordLogin(), "ssh-keyring");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    ASSERT_TRUE(Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), "127.0.0.1", server->User(), "", server->Port(),
        IProtocol::SFTP.GetKeychainProtocol(), MakeFourCharCode("dflt"), kPassword, true));
    TransferWindow* stored = NewWindow(171, server->AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, stored, server->Location(false)), noErr);
    ASSERT_TRUE(RunUntilIdle(stored))
        << quarn_state_name(stored->quarn_state) << ::testing::PrintToString(Kinds());
    EXPECT_TRUE(Kinds().empty());
    EXPECT_EQ(server->SSH()->Log().find("Failed "), std::string::npos) << server->SSH()->Log();
}

// A keyring that is slow: one that answers within the time allowed gives the stored password, as
// at once; one that answers later is not waited for, and the password sheet comes before ssh runs,
// so that ssh's first question takes the typed password and sshd never sees a wrong one, not even
// the late keyring's, which would be.
struct SlowKeyringCase {
    const char* name;
    const char* stored;              // the keyring's password
    double delaySeconds;             // before the keyring answers a search
    std::chrono::milliseconds limit; // the time allowed for an answer
    bool asked;                      // the password sheet comes first
};

void PrintTo(const SlowKeyringCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionSSHPromptsSlowKeyring : public SessionSSHPrompts,
                                     public ::testing::WithParamInterface<SlowKeyringCase> {
protected:
    void TearDown() override {
        Platform::KeychainSetAnswerLimit(mLimit);
        SessionSSHPrompts::TearDown();
    }

    const std::chrono::milliseconds mLimit = Platform::KeychainAnswerLimit();
};

TEST_P(SessionSSHPromptsSlowKeyring, NoPasswordButTheStoredOrTheTypedOneReachesSshd) {
    // GIO keeps the session bus it first connected to for the whole process, so a keyring on a bus
    // of the test's own is met only by a process that has connected to none: among other tests (a
    // run of the whole program) this one runs again, alone.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
        const ::testing::TestInfo& self = *::testing::UnitTest::GetInstance()->current_test_info();
        int status = 0;
        const std::string output = TestSupport::RunProgram(
            {"/proc/self/exe", std::string("--gtest_filter=") + self.test_suite_name() + "." + self.name()},
            "", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
        return;
    }
    const SlowKeyringCase& c = GetParam();
    const std::unique_ptr<Server> server = Start(PasswordLogin(), "ssh-slow-keyring");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    const TestSupport::SecretServiceSession keyring(
        TestSupport::LateSecretServiceCommand(c.delaySeconds, c.stored,
                                              {{"xdg:schema", "com.ostrel.Quarn.InternetPassword"},
                                               {"server", "127.0.0.1"},
                                               {"account", server->User()},
                                               {"path", ""},
                                               {"port", std::to_string(server->Port())},
                                               {"protocol", "ssh "},
                                               {"authentication-type", "dflt"}}));
    if (!keyring.IsRunning())
        GTEST_SKIP() << keyring.Problem();
    Platform::KeychainSetAnswerLimit(c.limit);
    if (c.asked)
        mInterface->AnswerNext(std::string(kPassword));
    TransferWindow* w = NewWindow(178, server->AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location(false)), noErr);
    // The keyring has answered, or been given up on, before ssh starts.
    EXPECT_EQ(w->quarn_state, c.asked ? CONNECTING_ASK_PASS_FIRST : CONNECTING)
        << quarn_state_name(w->quarn_state);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    if (c.asked) {
        ASSERT_EQ(Kinds(), std::vector<std::string>{"password"});
        ASSERT_TRUE(mInterface->calls[0].request.location);
        EXPECT_EQ(mInterface->calls[0].request.location->GetHost(), "127.0.0.1");
        EXPECT_EQ(mInterface->calls[0].request.location->GetUser(), server->User());
    } else {
        EXPECT_TRUE(Kinds().empty()) << ::testing::PrintToString(Kinds());
    }
    const std::string log = server->SSH()->Log();
    EXPECT_NE(log.find("Accepted password for " + server->User() + " "), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Delays, SessionSSHPromptsSlowKeyring,
    ::testing::Values(SlowKeyringCase{"InTime", kPassword, 0.5, std::chrono::seconds(20), false},
                      SlowKeyringCase{"TooLate", "not the password", 4, std::chrono::seconds(1), true}),
    [](const ::testing::TestParamInfo<SlowKeyringCase>& info) { return std::string(info.param.name); });

TEST_F(SessionSSHPrompts, WithNoPasswordAnywhereTheTypedOneLogsIn) {
    const std::unique_ptr<Server> server = Start(PasswordLogin(), "ssh-typed");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    ScopedEnvironment noKeyring({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    TransferWindow* w = NewWindow(172, server->AuthCode());
    mInterface->AnswerNext(std::string(kPassword));
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location(false)), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    // ssh's first question took the empty password; its second went to the user, once.
    ASSERT_EQ(Kinds(), std::vector<std::string>{"password"});
    ASSERT_TRUE(mInterface->calls[0].request.location);
    EXPECT_EQ(mInterface->calls[0].request.location->GetUser(), server->User());
}

TEST_F(SessionSSHPrompts, AWrongPasswordFailsTheLoginAsRefused) {
    const std::unique_ptr<Server> server = Start(PasswordLogin(), "ssh-wrong");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    TransferWindow* w = NewWindow(173, server->AuthCode());
    RemoteItemSpecPtr location = server->Location(false);
    location =
        boost::make_shared<RemoteItemSpec>(IProtocol::SFTP, "127.0.0.1", server->Port(), server->User(),
                                           std::string("not the password"), "", SecurityOptionsOptionalPtr());
    ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
    EXPECT_EQ(Failure(w), "-30003");
    EXPECT_EQ(mInterface->errors.at(0), DomainError(2, -30003));
}

TEST_F(SessionSSHPrompts, AKeysPassPhraseIsAskedInSshsWords) {
    SSHServer::Options options;
    options.passphrase = "phrase of the key";
    const std::unique_ptr<Server> server = Start(options, "ssh-passphrase");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    TransferWindow* w = NewWindow(174, server->AuthCode());
    mInterface->AnswerNext(options.passphrase);
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    ASSERT_EQ(Kinds(), std::vector<std::string>{"password"});
    const PasswordRequest& request = mInterface->calls[0].request;
    ASSERT_TRUE(request.prompt);
    EXPECT_EQ(request.prompt->find("Enter passphrase for key '"), 0u) << *request.prompt;
    EXPECT_FALSE(request.allowKeychain);
}

TEST_F(SessionSSHPrompts, AnUnknownHostKeyIsShownAndAcceptingRecordsIt) {
    SSHServer::Options options;
    options.hostKey = SSHServer::HostKey::Unknown;
    const std::unique_ptr<Server> server = Start(options, "ssh-unknown");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    TransferWindow* w = NewWindow(175, server->AuthCode());
    mInterface->AnswerNext(std::string());
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    const std::string name = "[127.0.0.1]:" + std::to_string(server->Port());
    EXPECT_EQ(mInterface->calls[0].text, "Quarn can not verify the identity of server \"" + name + "\".");
    // "256 SHA256:... comment (ED25519)": the sheet shows that key, as ssh-keygen fingerprints it.
    const std::string fingerprint = server->SSH()->HostKeyFingerprint();
    const std::string sha = fingerprint.substr(4, fingerprint.find(' ', 4) - 4);
    EXPECT_NE(mInterface->calls[0].explanation.find("The ED25519 host key is " + sha), std::string::npos)
        << mInterface->calls[0].explanation << "\n"
        << fingerprint;
    EXPECT_EQ(TestSupport::ReadWholeFile(server->SSH()->KnownHostsFile()).find(name), 0u);
}

TEST_F(SessionSSHPrompts, RefusingAnUnknownHostKeyEndsTheAttempt) {
    SSHServer::Options options;
    options.hostKey = SSHServer::HostKey::Unknown;
    const std::unique_ptr<Server> server = Start(options, "ssh-refused");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    TransferWindow* w = NewWindow(176, server->AuthCode());
    mInterface->AnswerNext(boost::none);
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location()), noErr);
    EXPECT_EQ(Failure(w), "-128");
    EXPECT_EQ(Kinds().at(0), "confirm");
    EXPECT_EQ(TestSupport::ReadWholeFile(server->SSH()->KnownHostsFile()), "");
}

TEST_F(SessionSSHPrompts, AChangedHostKeyIsReportedForgottenAndTheReconnectTakesOnlyTheNewKey) {
    SSHServer::Options options;
    options.hostKey = SSHServer::HostKey::Swapped;
    const std::unique_ptr<Server> server = Start(options, "ssh-swapped");
    if (!server->Skip().empty())
        GTEST_SKIP() << server->Skip();
    // "[127.0.0.1]:PORT ssh-ed25519 KEY comment": the key that was recorded.
    std::istringstream line(TestSupport::ReadWholeFile(server->SSH()->KnownHostsFile()));
    std::string name, type, recorded;
    line >> name >> type >> recorded;
    ASSERT_FALSE(recorded.empty());
    TransferWindow* w = NewWindow(177, server->AuthCode());
    // Connect on the report; the reconnect's question about the new key is not put to the user.
    mInterface->AnswerNext(std::string());
    ASSERT_EQ(Command(CMD_REFRESH, w, server->Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w, std::chrono::seconds(30)))
        << quarn_state_name(w->quarn_state) << ::testing::PrintToString(Kinds());
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    EXPECT_NE(mInterface->calls[0].explanation.find("The new ED25519 host key is SHA256:"), std::string::npos)
        << mInterface->calls[0].explanation;
    const std::string now = TestSupport::ReadWholeFile(server->SSH()->KnownHostsFile());
    EXPECT_EQ(now.find(recorded), std::string::npos) << now;
    EXPECT_EQ(now.find(name + " ssh-ed25519 "), 0u) << now;
}

} // namespace
