// Connection set-up and login: the proxy login styles' exact commands and the login's failures
// against the scripted server, the passwords a login sends (the clear-text warning, the dummy
// password, typed challenge responses), the server's classification, and a real login to vsftpd.
#include "tests/Protocols/FTPTestSupport.h"

#include "Protocols/ChallengePrompt.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPSteps.h"
#include "Protocols/ProxySettings.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/utility.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Transports/DanteServer.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace FTPTest;

namespace {

class LoginTest : public ::testing::Test {
protected:
    void TearDown() override {
        UseProxyServer.Set(false);
        ProxyServer.Set("");
        ProxyUsername.Set("");
        ProxyPassword.Set("");
        ProxyType.Set(5);
    }

    // ftp_resolve and ftp_open as the session engine calls them, with the window record's
    // password field (password, which the login may write, or the text given).
    DomainError Open(Engine& engine, const char* host, uint16_t port, const char* user, const char* password,
                     LegacyAuthMethod auth = LegacyAuthMethod::None, char* field = nullptr) {
        if (const DomainError result =
                engine.Run([&] { return engine.ftp.ftp_resolve(host, auth, 1, nullptr); }))
            return result;
        char buffer[kPasswordField];
        if (!field)
            field = buffer;
        copy_cstring(field, password, kPasswordField);
        return engine.Run([&] { return engine.ftp.ftp_open(host, port, user, field, auth, false, true); });
    }

    // The size of the window record's password field.
    static constexpr size_t kPasswordField = 100;

    // Calls the operation as its wakes ask until the condition holds (the server has what it will
    // not answer); false when the operation ended first or the condition never came.
    static bool RunUntilWaiting(Engine& engine, const std::function<DomainError()>& operation,
                                const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (engine.Run(operation, 20ms) != kStillPending)
                return false;
            if (condition())
                return true;
        }
        return false;
    }

    // The login's time-out runs out on the test's ticks: one tick before it the operation still
    // waits; at it, it ends with the stage's error, the connection closed.
    static void ExpectTimeOutAfterTheStallTimeOut(Engine& engine, TestTicks& ticks,
                                                  const std::function<DomainError()>& operation,
                                                  const DomainError& expected) {
        ticks.Advance(FTP::login_timeout_ticks() - 1);
        EXPECT_EQ(engine.Run(operation, 50ms), kStillPending);
        ticks.Advance(1);
        EXPECT_EQ(engine.Run(operation), expected);
        EXPECT_FALSE(engine.ftp.ftp_connected());
        EXPECT_NE(
            TranscriptText().find("Nothing came from the server for 2 seconds; the connection is closed"),
            std::string::npos);
    }
};

TEST_F(LoginTest, EachProxyLoginStyleSendsItsCommands) {
    struct Case {
        int type;
        std::vector<std::string> replies;
        std::vector<std::string> commands;
    } const cases[] = {
        {1,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "200 site ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P SITE", "PASS Q", "SITE h", "USER u", "PASS w"}},
        {2,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P", "PASS Q", "USER u@h", "PASS w"}},
        {3, {"220 opened\r\n", "331 password\r\n", "230 in\r\n"}, {"OPEN h", "USER u", "PASS w"}},
        {4,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P", "PASS Q", "USER u", "PASS w"}},
        {5, {"331 password\r\n", "230 in\r\n"}, {"USER u@h", "PASS w"}},
        {6,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P@h", "PASS Q", "USER u", "PASS w"}},
        {7, {"331 password\r\n", "332 account\r\n", "230 in\r\n"}, {"USER u@h P", "PASS w", "ACCT Q"}},
        {8, {"331 password\r\n", "230 in\r\n"}, {"USER u@P@h", "PASS w@Q"}},
    };
    // The passwords cross to the proxy in the clear: the warning about that has a test of its own.
    ScopedPreference<bool> noWarning(WarnInsecurePassword, false);
    for (const Case& c : cases) {
        ScriptedServer server("220 proxy ready\r\n", c.replies);
        UseProxyServer.Set(true);
        ProxyType.Set(short(c.type));
        ProxyServer.Set("127.0.0.1:" + std::to_string(server.Port()));
        ProxyUsername.Set("P");
        ProxyPassword.Set("Q");
        Engine engine;
        // The transparent style connects to the server itself, which stands for the proxy here.
        const uint16_t port = c.type == 4 ? server.Port() : 21;
        EXPECT_EQ(Open(engine, c.type == 4 ? "127.0.0.1" : "h", port, "u", "w"), kNoError) << c.type;
        std::vector<std::string> expected = c.commands;
        if (c.type == 4) // the host named in the commands is the one connected to
            for (std::string& command : expected)
                command = command == "SITE h" ? "SITE 127.0.0.1" : command;
        EXPECT_EQ(server.Commands(), expected) << c.type;
    }
    const std::string transcript = TranscriptText();
    EXPECT_EQ(transcript.find("PASS w"), std::string::npos);
    EXPECT_EQ(transcript.find("PASS Q"), std::string::npos);
    EXPECT_EQ(transcript.find("ACCT Q"), std::string::npos);
}

TEST_F(LoginTest, IncompleteProxySettingsAreRefusedBeforeConnecting) {
    UseProxyServer.Set(true);
    ProxyType.Set(8);
    ProxyServer.Set("");
    Engine engine;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_resolve("h", LegacyAuthMethod::None, 1, nullptr); }),
              kFTPProxySettingsError);
}

TEST_F(LoginTest, LoginRepliesEndAsTheyShould) {
    struct Case {
        const char* user;
        const char* password;
        std::vector<std::string> replies;
        DomainError expected;
        std::vector<std::string> commands;
    } const cases[] = {
        // A named user's refused password is final: no redial although two are left.
        {"bob",
         "wrong",
         {"331 password\r\n", "530 Login incorrect.\r\n"},
         kFTPPasswordRefusedError,
         {"USER bob", "PASS wrong"}},
        {"",
         "",
         {"331 password\r\n", "230 in\r\n"},
         kNoError,
         {"USER anonymous", "PASS " + default_anonymous_password()}},
        {"bob", "", {"331 password\r\n", "501 no\r\n"}, kFTPPasswordRequiredError, {"USER bob", "PASS "}},
        {"bob", "x", {"230 in without a password\r\n"}, kNoError, {"USER bob"}},
        {"bob", "x", {"332 account\r\n"}, kFTPReplyError, {"USER bob"}},
    };
    for (const Case& c : cases) {
        ScriptedServer server("120 soon\r\n220 ready\r\n", c.replies);
        Engine engine;
        engine.ftp.set_redial_count(c.expected == kFTPReplyError ? 0 : 2);
        EXPECT_EQ(Open(engine, "127.0.0.1", server.Port(), c.user, c.password), c.expected) << c.user;
        EXPECT_EQ(server.Commands(), c.commands);
        EXPECT_EQ(engine.ftp.redial_count, c.expected == kFTPReplyError ? 0 : 2);
    }
}

// A password about to cross the network in the clear ends the login before PASS with the warning
// while WarnInsecurePassword is on, unless it goes to this computer, is empty, belongs to the
// anonymous user, or answers a one-time-password challenge. The far host is reached through a
// proxy of the USER user@host style, which the scripted server stands for.
TEST_F(LoginTest, AClearTextPasswordToAnotherHostIsWarnedAboutFirst) {
    const std::string otp = "331 Response to otp-md5 99 TeSt required.\r\n";
    struct Case {
        const char* name;
        const char* host;
        const char* user;
        const char* password;
        bool warn;
        std::string user_reply;
        DomainError expected;
        std::vector<std::string> commands;
    } const cases[] = {
        {"another host", "h", "bob", "pw", true, "331 password\r\n", kPasswordInClearError, {"USER bob@h"}},
        {"the warning off", "h", "bob", "pw", false, "331 password\r\n", kNoError, {"USER bob@h", "PASS pw"}},
        {"127.0.0.1", "127.0.0.1", "bob", "pw", true, "331 password\r\n", kNoError, {"USER bob", "PASS pw"}},
        {"localhost", "localhost", "bob", "pw", true, "331 password\r\n", kNoError, {"USER bob", "PASS pw"}},
        {"no password", "h", "bob", "", true, "331 password\r\n", kNoError, {"USER bob@h", "PASS "}},
        {"the anonymous user",
         "h",
         "",
         "me@",
         true,
         "331 password\r\n",
         kNoError,
         {"USER anonymous@h", "PASS me@"}},
        {"a one-time password",
         "h",
         "bob",
         "This is a test.",
         true,
         otp,
         kNoError,
         {"USER bob@h", "PASS 50FE1962C4965880"}},
    };
    EXPECT_TRUE(WarnInsecurePassword.Get()); // the default
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("220 ready\r\n", {c.user_reply, "230 in\r\n"});
        ScopedPreference<bool> warn(WarnInsecurePassword, c.warn);
        const bool direct = std::strcmp(c.host, "h") != 0;
        UseProxyServer.Set(!direct);
        ProxyType.Set(short(ProxyStyle::UserAtHost));
        ProxyServer.Set("127.0.0.1:" + std::to_string(server.Port()));
        Engine engine;
        EXPECT_EQ(Open(engine, c.host, server.Port(), c.user, c.password), c.expected);
        EXPECT_EQ(server.Commands(), c.commands);
    }
}

// An empty password where GSSAPI or Kerberos 4 vouched for the user is the DummyPassword setting,
// in ftp_open (GSSAPI: Kerberos 4 is refused before connecting) and in ftp_user; other passwords
// go as they are, and without a mechanism an empty one stays empty.
TEST_F(LoginTest, AnEmptyPasswordUnderASecurityMechanismIsTheDummyPassword) {
    ScopedEnvironment zone{{"TZ", "Europe/Berlin"}}; // GSSAPI wants the computer's location set
    const std::string probe =
        "This command is checking whether this server supports Kerberos or GSS security, see RFC 2228";
    struct Case {
        LegacyAuthMethod auth;
        const char* user;
        const char* password;
        const char* dummy; // the setting, or null for its default
        std::string pass;  // the PASS line
    } const cases[] = {
        {LegacyAuthMethod::GSSAPI, "bob", "", nullptr, "PASS Quiet lamp by rivers!"},
        {LegacyAuthMethod::GSSAPI, "", "", nullptr, "PASS Quiet lamp by rivers!"},
        {LegacyAuthMethod::GSSAPI, "bob", "", "Another text", "PASS Another text"},
        {LegacyAuthMethod::GSSAPI, "bob", "pw", nullptr, "PASS pw"},
        {LegacyAuthMethod::Kerberos4, "bob", "", nullptr, "PASS Quiet lamp by rivers!"},
        {LegacyAuthMethod::Kerberos4, "bob", "pw", nullptr, "PASS pw"},
        {LegacyAuthMethod::None, "bob", "", nullptr, "PASS "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.auth) << " '" << c.user << "' '" << c.password << "'");
        ScopedPreference<std::string> dummy(DummyPassword, c.dummy ? c.dummy : DummyPassword.Get());
        const std::string user = *c.user ? c.user : "anonymous";
        if (c.auth != LegacyAuthMethod::Kerberos4) {
            std::vector<std::string> replies{"331 password\r\n", "230 in\r\n"};
            std::vector<std::string> commands{"USER " + user, c.pass};
            if (c.auth == LegacyAuthMethod::GSSAPI) {
                replies.insert(replies.begin(), {"503 Bad sequence of commands\r\n",
                                                 "504 Unknown mechanism\r\n", "234 Accepted\r\n"});
                commands.insert(commands.begin(), {"ADAT " + probe, "AUTH " + probe, "AUTH GSSAPI"});
            }
            ScriptedServer server("220 ready\r\n", replies);
            Engine engine;
            EXPECT_EQ(Open(engine, "127.0.0.1", server.Port(), c.user, c.password, c.auth), kNoError);
            EXPECT_EQ(server.Commands(), commands);
        }
        ScriptedServer server("220 ready\r\n", {"331 password\r\n", "230 in\r\n"});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        engine.ftp.auth_type = c.auth;
        char field[kPasswordField];
        copy_cstring(field, c.password, sizeof field);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_user(c.user, field); }), kNoError);
        EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER " + user, c.pass}));
    }
    EXPECT_EQ(TranscriptText().find("Quiet lamp"), std::string::npos);
}

// What the prompt below answers a login that polls it without waiting.
constexpr DomainError kPolledWithoutWaiting{99, 98};

// The window's side of a typed challenge response: it records each question, and answers the
// last one some wakes later. Every wake before the answer is one that finds nothing, as a window
// woken for something else would; each is a posted callback on the loop, so the login has to
// wait for it and be called again.
class WindowPrompt : public ChallengePrompt {
public:
    WindowPrompt(GFTP& object, int idle_wakes, boost::optional<std::string> text)
        : mObject(object), mIdleWakes(idle_wakes), mText(std::move(text)) {}

    void Ask(long refcon, const std::string& challenge) override {
        questions.push_back({refcon, challenge});
        mAnswered = false;
        WakeLater(mIdleWakes);
    }
    boost::optional<PromptReply> Answer(long refcon) override {
        // A login that polls again without waiting to be woken keeps the loop from running the
        // wakes: it is ended with a failure of its own rather than left spinning.
        if (++polls > 100)
            return PromptReply{kPolledWithoutWaiting, ""};
        if (!mAnswered || questions.empty() || refcon != questions.back().first)
            return boost::none;
        if (!mText)
            return PromptReply{kPromptCancelledError, ""};
        return PromptReply{kNoError, numbered ? *mText + std::to_string(questions.size()) : *mText};
    }

    std::vector<std::pair<long, std::string>> questions;
    int polls = 0;         // calls of Answer
    bool numbered = false; // each answer ends in the number of its question

private:
    void WakeLater(int idle) {
        StreamTest::Loop().Post([this, idle] {
            if (idle == 0)
                mAnswered = true;
            else
                WakeLater(idle - 1);
            mObject.notify_ready();
        });
    }

    GFTP& mObject;
    int mIdleWakes;
    boost::optional<std::string> mText;
    bool mAnswered = false;
};

// The process's prompt for a scope.
struct ScopedChallengePrompt {
    explicit ScopedChallengePrompt(std::shared_ptr<ChallengePrompt> prompt) { SetChallengePrompt(prompt); }
    ~ScopedChallengePrompt() { SetChallengePrompt(nullptr); }
};

// The password "***CHALLENGE***" asks the window for the response to the challenge in the reply
// to USER, once, and waits, called again only when woken; the typed response goes with PASS as it
// is (also for a one-time-password challenge, which is answered from the password otherwise),
// never reaches the transcript, and leaves the password field as it was, for the next challenge.
// Cancel ends the login with the prompt's error.
TEST_F(LoginTest, TheChallengePasswordAsksForATypedResponse) {
    const std::string cut = "Lq7" + std::string(95, 'x');
    const std::string longResponse = cut + "\xC3\xA9zz"; // an é across byte 99
    struct Case {
        const char* name;
        std::string challenge;              // the text of the 331 reply
        boost::optional<std::string> typed; // none: cancelled
        DomainError expected;
        std::vector<std::string> commands;
    } const cases[] = {
        {"typed",
         "Challenge \"8735 2211\", enter the response.",
         std::string("tYped-Resp0nse"),
         kNoError,
         {"USER bob", "PASS tYped-Resp0nse"}},
        {"typed for a one-time password",
         "Response to otp-md5 99 TeSt required.",
         std::string("TYPED WORDS"),
         kNoError,
         {"USER bob", "PASS TYPED WORDS"}},
        {"cut to the field", "Challenge 42.", longResponse, kNoError, {"USER bob", "PASS " + cut}},
        {"cancelled", "Challenge 42.", boost::none, DomainError{2, -128}, {"USER bob"}},
    };
    const int idle = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server("220 ready\r\n", {"331 " + c.challenge + "\r\n", "230 in\r\n"});
        Engine engine;
        const auto prompt = std::make_shared<WindowPrompt>(engine.ftp, idle, c.typed);
        ScopedChallengePrompt scoped(prompt);
        char field[kPasswordField];
        EXPECT_EQ(
            Open(engine, "127.0.0.1", server.Port(), "bob", "***CHALLENGE***", LegacyAuthMethod::None, field),
            c.expected);
        EXPECT_EQ(server.Commands(), c.commands);
        EXPECT_EQ(std::string(field), "***CHALLENGE***");
        EXPECT_EQ(prompt->questions,
                  (std::vector<std::pair<long, std::string>>{{engine.ftp.refcon, c.challenge}}));
        // Once a wake, and never between them: the idle wakes and the answering one.
        EXPECT_EQ(prompt->polls, idle + 1);
        EXPECT_TRUE(engine.ftp.steps.open.AtStart());
        if (c.typed) {
            EXPECT_EQ(TranscriptText().find(c.typed->substr(0, 12)), std::string::npos);
        }
    }
}

// ftp_user asks the same way; without a prompt the challenge password fails as before.
TEST_F(LoginTest, TheChallengePasswordOfALaterUserAndWithoutAPrompt) {
    {
        ScriptedServer server("220 ready\r\n", {"331 Challenge 7.\r\n", "230 in\r\n"});
        Engine engine;
        const auto prompt = std::make_shared<WindowPrompt>(engine.ftp, 1, std::string("seven"));
        ScopedChallengePrompt scoped(prompt);
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        char field[kPasswordField] = "***CHALLENGE***";
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_user("bob", field); }), kNoError);
        EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER bob", "PASS seven"}));
        EXPECT_EQ(prompt->questions,
                  (std::vector<std::pair<long, std::string>>{{engine.ftp.refcon, "Challenge 7."}}));
    }
    for (const bool user : {false, true}) {
        SCOPED_TRACE(user ? "ftp_user" : "ftp_open");
        ScriptedServer server("220 ready\r\n", {"331 Challenge 7.\r\n", "230 in\r\n"});
        Engine engine;
        char field[kPasswordField] = "***CHALLENGE***";
        if (user) {
            ASSERT_EQ(engine.Connect(server.Port()), kNoError);
            EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_user("bob", field); }), kFTPNotYetError);
        } else {
            EXPECT_EQ(Open(engine, "127.0.0.1", server.Port(), "bob", "***CHALLENGE***",
                           LegacyAuthMethod::None, field),
                      kFTPNotYetError);
        }
        EXPECT_EQ(server.Commands(), std::vector<std::string>{"USER bob"});
    }
    EXPECT_NE(TranscriptText().find("A typed response to a challenge is not available yet."),
              std::string::npos);
}

// A busy server's 421 greeting is redialled while redials last, each after RetryDelay (none
// here, so that the test does not wait), then the login fails with the server's closing.
TEST_F(LoginTest, ABusyServerIsRedialledWhileRedialsLast) {
    RetryDelay.Set(0);
    StreamTest::Listener listener;
    const int listening = listener.Socket();
    std::atomic<int> connections{0};
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done) {
            pollfd entry{listening, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0)
                continue;
            const int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                continue;
            ++connections;
            const char busy[] = "421 Too many connections\r\n";
            StreamTest::SendAll(accepted, reinterpret_cast<const uint8_t*>(busy), sizeof busy - 1);
            close(accepted);
        }
    });
    Engine engine;
    engine.ftp.set_redial_count(2);
    EXPECT_EQ(Open(engine, "127.0.0.1", listener.Port(), "", ""), kFTPServerClosingError);
    EXPECT_EQ(connections, 3);
    EXPECT_EQ(engine.ftp.redial_count, 0);
    done = true;
    server.join();
    RetryDelay.Set(5);
}

// A login whose password went and was refused with a 421 is redialled, and the redial's USER has
// a challenge of its own: it gets a response of its own, typed for it or made from the pass phrase,
// never the one sent for the first.
TEST_F(LoginTest, ARedialAnswersItsOwnChallenge) {
    RetryDelay.Set(0);
    struct Case {
        const char* name;
        const char* password;
        std::vector<std::string> challenges; // the reply to USER on each connection
        std::vector<std::string> responses;  // PASS's argument on each
    } const cases[] = {
        {"typed",
         "***CHALLENGE***",
         {"331 Challenge 1111.", "331 Challenge 2222."},
         {"typed response 1", "typed response 2"}},
        {"from the pass phrase",
         "This is a test.",
         {"331 Response to otp-md5 1 TeSt required.", "331 Response to otp-md5 0 TeSt required."},
         {"7965E05436F5029F", "9E876134D90499DD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTest::Listener listener;
        const int listening = listener.Socket();
        std::mutex mutex;
        std::vector<std::string> commands;
        std::atomic<bool> done{false};
        std::thread server([&] {
            const auto send = [](int socket, const std::string& text) {
                StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            };
            // The next command line, none once the client has gone.
            const auto command = [&](int socket, std::string& pending) -> bool {
                while (pending.find("\r\n") == std::string::npos) {
                    pollfd entry{socket, POLLIN, 0};
                    if (poll(&entry, 1, 20) <= 0) {
                        if (done)
                            return false;
                        continue;
                    }
                    char chunk[512];
                    const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
                    if (got <= 0)
                        return false;
                    pending.append(chunk, size_t(got));
                }
                std::lock_guard<std::mutex> lock(mutex);
                commands.push_back(pending.substr(0, pending.find("\r\n")));
                pending.erase(0, pending.find("\r\n") + 2);
                return true;
            };
            for (size_t connection = 0; connection < c.challenges.size() && !done;) {
                pollfd entry{listening, POLLIN, 0};
                if (poll(&entry, 1, 20) <= 0)
                    continue;
                const int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted < 0)
                    return;
                std::string pending;
                send(accepted, "220 ready\r\n");
                if (command(accepted, pending)) {
                    send(accepted, c.challenges[connection] + "\r\n");
                    if (command(accepted, pending)) {
                        const bool last = connection + 1 == c.challenges.size();
                        send(accepted, last ? "230 in\r\n" : "421 Too busy, closing\r\n");
                        while (last && command(accepted, pending)) {
                        }
                    }
                }
                close(accepted);
                ++connection;
            }
        });
        Engine engine;
        const auto prompt = std::make_shared<WindowPrompt>(engine.ftp, 0, std::string("typed response "));
        prompt->numbered = true;
        ScopedChallengePrompt scoped(prompt);
        engine.ftp.set_redial_count(1);
        char field[kPasswordField];
        EXPECT_EQ(
            Open(engine, "127.0.0.1", listener.Port(), "bob", c.password, LegacyAuthMethod::None, field),
            kNoError);
        done = true;
        server.join();
        std::vector<std::string> expected;
        for (const std::string& response : c.responses)
            expected.insert(expected.end(), {"USER bob", "PASS " + response});
        EXPECT_EQ(commands, expected);
        EXPECT_EQ(std::string(field), c.password);
    }
    RetryDelay.Set(5);
}

TEST_F(LoginTest, TheSYSTReplyAndTheFirstFolderClassifyTheServer) {
    struct Case {
        const char* syst;
        const char* pwd;
        SInt32 type;
        bool macb; // a MACB command follows (NoMacb is on)
    } const cases[] = {
        {"215 UNIX Type: L8", "257 \"/\"", 1, false},
        {"215 Windows_NT", "257 \"/\"", 11, false},
        {"215 OS/400 is the remote operating system.", "257 \"/x\"", 19, false},
        {"215 UNIX AppleShare IP", "257 \"/\"", 12, true},
        {"215 VMS V7.3", "257 \"DISK:[USER]\"", 2, false},
        {"215 V M S with UNIX emulation", "257 \"/\"", 2, false},
        {"215 VM/ESA is the operating system", "257 \"A\"", 4, false},
        {"215 MVS is the operating system", "257 \"'USER.'\"", 15, false},
        {"215 MACOS WebSTAR", "257 \"/\"", 3, true},
        {"215 UNIX WebSTAR FTP", "257 \"/\"", 16, true},
        {"215 Something WFTPD", "257 \"/\"", 10, false},
        {"215 NETWARE", "257 \"/\"", 13, false},
        {"215 Plan 9", "257 \"/usr\"", 13, false}, // unknown: the folder's slash tells
        {"500 SYST not understood", "257 \"/home\"", 13, false},
        {"500 SYST not understood", "257 \"DISK:[HOME]\"", 2, false},
        {"500 SYST not understood", "257 \"HOME\"", 0, false},
    };
    for (const Case& c : cases) {
        ScriptedServer server("220 ready\r\n", {"500 FEAT not understood\r\n", std::string(c.syst) + "\r\n",
                                                std::string(c.pwd) + "\r\n", "200 MACB on\r\n"});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        char folder[256];
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); }), kNoError) << c.syst;
        EXPECT_EQ(SInt32(engine.ftp.server_type), c.type) << c.syst; // the code the records keep
        EXPECT_EQ(engine.ftp.macb_enabled, c.macb) << c.syst;
        std::vector<std::string> commands{"FEAT", "SYST", "PWD"};
        if (c.macb)
            commands.push_back("MACB ENABLE");
        EXPECT_EQ(server.Commands(), commands) << c.syst;
    }
}

// FEAT first, once a connection: a server that lists UTF8 and accepts OPTS UTF8 ON gets its names
// in UTF-8, whatever the preferred encoding; a refused FEAT or OPTS leaves the preferred one.
TEST_F(LoginTest, TheServersFeaturesChooseUTF8Names) {
    const std::string utf8 = "211-Features:\r\n MDTM\r\n utf8\r\n SIZE\r\n211 End\r\n";
    struct Case {
        std::vector<std::string> replies;
        std::vector<std::string> commands;
        bool utf8_names;
    } const cases[] = {
        {{utf8, "200 UTF8 set to on\r\n"}, {"FEAT", "OPTS UTF8 ON"}, true},
        {{utf8, "501 OPTS UTF8 not understood\r\n"}, {"FEAT", "OPTS UTF8 ON"}, false},
        {{"211-Features:\r\n MDTM\r\n UTF8-ISH\r\n211 End\r\n"}, {"FEAT"}, false},
        {{"500 FEAT not understood\r\n"}, {"FEAT"}, false},
        {{"502 Command not implemented\r\n"}, {"FEAT"}, false},
    };
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    for (const Case& c : cases) {
        std::vector<std::string> replies = c.replies;
        replies.push_back("250 deleted\r\n");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_features(); }), kNoError) << c.replies[0];
        EXPECT_EQ(engine.ftp.utf8_names, c.utf8_names) << c.replies[0];
        // Asked once: the second call sends nothing.
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_features(); }), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_delete("caf\xC3\xA9"); }), kNoError);
        std::vector<std::string> commands = c.commands;
        commands.push_back(c.utf8_names ? "DELE caf\xC3\xA9" : "DELE caf\xE9");
        EXPECT_EQ(server.Commands(), commands) << c.replies[0];
    }
}

// Every wait of a login for the server ends once nothing has crossed the control connection for
// the stall time-out: a server that never greets, one that stalls after USER, after PASS, after
// AUTH TLS or after the first PWD. The connection is closed, with the error of the stage.
TEST_F(LoginTest, EachWaitOfTheLoginEndsAfterTheStallTimeOut) {
    struct Case {
        const char* name;
        const char* greeting;
        std::vector<std::string> replies;
        LegacyAuthMethod auth;
        const char* user;
        bool info; // the stall comes in ftp_info, after the login
        std::vector<std::string> commands;
        DomainError result;
    } const cases[] = {
        {"no greeting", "", {}, LegacyAuthMethod::None, "", false, {}, kFTPNoGreetingError},
        {"after USER",
         "220 ready\r\n",
         {ScriptedServer::kSilent},
         LegacyAuthMethod::None,
         "",
         false,
         {"USER anonymous"},
         kFTPLoginTimeoutError},
        {"after PASS",
         "220 ready\r\n",
         {"331 password\r\n", ScriptedServer::kSilent},
         LegacyAuthMethod::None,
         "u",
         false,
         {"USER u", "PASS w"},
         kFTPLoginTimeoutError},
        {"after AUTH TLS",
         "220 ready\r\n",
         {ScriptedServer::kSilent},
         LegacyAuthMethod::TLS,
         "",
         false,
         {"AUTH TLS"},
         kFTPLoginTimeoutError},
        {"after PWD",
         "220 ready\r\n",
         {"230 in\r\n", "500 no\r\n", "215 UNIX Type: L8\r\n", ScriptedServer::kSilent},
         LegacyAuthMethod::None,
         "",
         true,
         {"USER anonymous", "FEAT", "SYST", "PWD"},
         kFTPLoginTimeoutError},
    };
    ScopedPreference<unsigned int> stall(StallTimeout, 2u);
    ASSERT_EQ(FTP::login_timeout_ticks(), 120u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTicks ticks(1000);
        ScriptedServer server(c.greeting, c.replies);
        Engine engine;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_resolve("127.0.0.1", c.auth, 1, nullptr); }),
                  kNoError);
        char password[kPasswordField] = "w";
        std::function<DomainError()> operation = [&] {
            return engine.ftp.ftp_open("127.0.0.1", server.Port(), c.user, password, c.auth, false, true);
        };
        char folder[1024];
        if (c.info) {
            ASSERT_EQ(engine.Run(operation), kNoError);
            operation = [&] { return engine.ftp.ftp_info(folder, sizeof folder); };
        }
        ASSERT_TRUE(RunUntilWaiting(engine, operation, [&] {
            return c.commands.empty() ? engine.ftp.steps.open == FTP::OpenStep::Greeting
                                      : server.Commands().size() == c.commands.size();
        }));
        ExpectTimeOutAfterTheStallTimeOut(engine, ticks, operation, c.result);
        EXPECT_EQ(server.Commands(), c.commands);
    }
}

// An implicit-TLS vsftpd on a port of its own (not 990, where Quarn starts with TLS): an FTP or
// FTP with TLS login waits for a greeting that never comes, and ends after the stall time-out
// with the error that says why it most likely did.
TEST_F(LoginTest, AnImplicitTLSServerOnAnotherPortEndsTheLoginAsNotGreeting) {
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-implicit");
    Vsftpd server(root, "vsftpd-tls.py", {certificate, key, "implicit_ssl=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ASSERT_NE(server.Port(), kImplicitTLSPort);
    ScopedPreference<unsigned int> stall(StallTimeout, 2u);
    for (const LegacyAuthMethod auth : {LegacyAuthMethod::TLS, LegacyAuthMethod::None}) {
        SCOPED_TRACE(int(auth));
        TestTicks ticks(5000);
        Engine engine;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_resolve("127.0.0.1", auth, 1, nullptr); }),
                  kNoError);
        char password[kPasswordField] = "";
        const std::function<DomainError()> operation = [&] {
            return engine.ftp.ftp_open("127.0.0.1", server.Port(), "", password, auth,
                                       auth == LegacyAuthMethod::TLS, true);
        };
        ASSERT_TRUE(RunUntilWaiting(engine, operation,
                                    [&] { return engine.ftp.steps.open == FTP::OpenStep::Greeting; }));
        ExpectTimeOutAfterTheStallTimeOut(engine, ticks, operation, kFTPNoGreetingError);
    }
}

TEST_F(LoginTest, AnonymousLoginToVsftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-login");
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(Open(engine, "127.0.0.1", server.Port(), "", ""), kNoError);
    char folder[1024];
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(engine.ftp.server_type, ServerType::Unix);
    EXPECT_TRUE(engine.ftp.long_listing);
    EXPECT_EQ(std::string(folder), root);
    EXPECT_NE(TranscriptText().find("Connected to 127.0.0.1 port " + std::to_string(server.Port())),
              std::string::npos);
}

// vsftpd takes "ftp" as its anonymous user; with a list of accepted passwords, a wrong one is a
// named user's refused password: the login ends at once, redials unused.
TEST_F(LoginTest, AWrongPasswordAtVsftpdEndsTheLoginWithoutARedial) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-login");
    const std::string passwords = TestSupport::MakeTemporaryFolder("ftp-passwords") + "/list";
    TestSupport::WriteWholeFile(passwords, "right\n");
    Vsftpd server(
        root, "vsftpd-writable.py",
        {"no_anon_password=NO", "secure_email_list_enable=YES", "email_password_file=" + passwords});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    engine.ftp.set_redial_count(2);
    EXPECT_EQ(Open(engine, "127.0.0.1", server.Port(), "ftp", "wrong"), kFTPPasswordRefusedError);
    EXPECT_EQ(engine.ftp.redial_count, 2);
    Engine right;
    EXPECT_EQ(Open(right, "127.0.0.1", server.Port(), "ftp", "right"), kNoError);
}

} // namespace

// Through a dante SOCKS 5 gateway of the test's own that wants a login: the control connection
// goes by way of the gateway, and the login, the first folder and a listing come through it.
TEST_F(LoginTest, LogsInToVsftpdThroughASOCKS5Gateway) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-socks");
    TestSupport::WriteWholeFile(root + "/through the gateway.txt", "twelve bytes");
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    StreamTest::DanteServer dante(true);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    ScopedPreference<bool> use(UseSocksGateway, true);
    ScopedPreference<std::string> gateway(SocksGateway, "127.0.0.1");
    ScopedPreference<unsigned short> gatewayPort(SocksGatewayPort, dante.Port());
    ScopedPreference<unsigned short> version(SocksVersion, kSOCKS5);
    ScopedPreference<std::string> direct(DontProxyList, "");
    ScopedPreference<std::string> user(ProxyUsername, StreamTest::DanteServer::kUser);
    ScopedPreference<std::string> password(ProxyPassword, StreamTest::DanteServer::kPassword);
    Engine engine;
    ASSERT_EQ(Open(engine, "127.0.0.1", server.Port(), "", ""), kNoError);
    EXPECT_TRUE(engine.ftp.via_socks_gateway);
    char folder[1024];
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(std::string(folder), root);
    // The data connections go through the gateway too, to the server of the control connection,
    // in either mode.
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScopedPreference<bool> mode(PreferPassiveMode, passive);
        ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError);
        ASSERT_EQ(list.Count(), 1);
        CodedFFname record;
        ASSERT_TRUE(list.Get(1, &record));
        EXPECT_STREQ(record.name, "through the gateway.txt");
    }
    const std::string transcript = TranscriptText();
    EXPECT_NE(
        transcript.find("Using SOCKS v5 gateway host: 127.0.0.1, port: " + std::to_string(dante.Port())),
        std::string::npos);
    EXPECT_EQ(transcript.find(StreamTest::DanteServer::kPassword), std::string::npos);
}
