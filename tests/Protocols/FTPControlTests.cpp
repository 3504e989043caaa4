// The FTP control channel (Protocols/FTPControl.cpp) against a scripted server that gives the
// replies real servers will not: the multi-line reply rules, 421 in the middle of a command, a
// control connection that drops or never answers, replies longer than the buffers, and the lines
// that are masked in the transcript or never sent.
#include "tests/Protocols/FTPTestSupport.h"

#include <vector>

#include "Protocols/FTPSteps.h"
#include "Utilities/Preferences.h"
#include "tests/Utilities/ScopedPreference.h"

using namespace FTPTest;
using Commands = std::vector<std::string>;

namespace {

constexpr const char* kGreeting = "220 scripted\r\n";

} // namespace

TEST(FTPReplies, MultiLineReplyRules) {
    struct Case {
        const char* command;
        const char* reply;
        SInt16 code;
        const char* text;
    } cases[] = {
        {"USER u", "230-Welcome\r\nsecond\r\n230 Done\r\n", 230, "Welcome\nsecond\nDone"},
        // A STAT reply cut short this way answers STAT: the next replies are their commands' own.
        {"STAT", "211-Status\r\n211- End of STAT\r\n", 211, "Status\n End of STAT"},
        {"PWD", "257 \"/pub\"\r\n", 257, "\"/pub\""},
        {"CWD /pub", "250 ok\r\n", 250, "ok"},
        {"NOOP", "200 fine\r\n", 200, "fine"},
        {"LIST", "150 Opening\r\n226 Sent\r\n", 226, "Sent"},
        // A final line of another class inside a multi-line reply is text of it.
        {"HELP", "214-Commands\r\n500 not the end\r\n214 End\r\n", 214, "Commands\nnot the end\nEnd"},
        {"CWD x", "550-No\r\n550 such folder\r\n", 550, "No\nsuch folder"},
    };
    std::vector<std::string> replies;
    for (const Case& c : cases)
        replies.push_back(c.reply);
    ScriptedServer server(kGreeting, replies);
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        char reply[4096];
        engine.Run([&] { return engine.ftp.ftp_cmd(c.command, reply); });
        EXPECT_EQ(engine.ftp.reply_code, c.code);
        EXPECT_STREQ(engine.ftp.reply_text, c.text);
        EXPECT_STREQ(reply, c.text);
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    }
    EXPECT_TRUE(engine.ftp.ftp_connected());
    // The reply text is for errors only.
    EXPECT_STREQ(engine.ftp.ftp_reply_text(), "No\nsuch folder");
    Commands expected;
    for (const Case& c : cases)
        expected.push_back(c.command);
    EXPECT_EQ(server.Commands(), expected);
}

TEST(FTPReplies, MessagesWindowShowsOnlyMultiLineReplies) {
    DisplayMessages.Set(true);
    ScriptedServer server("220-Welcome to the\r\n220-scripted server\r\n220 Ready\r\n", {"200 NOOP ok\r\n"});
    Engine engine;
    boost::optional<Utilities::TextWindowRef> messages;
    ASSERT_EQ(engine.Connect(server.Port(), &messages), kNoError);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->GetWindow().Title(), "127.0.0.1 messages");
    EXPECT_TRUE(messages->IsVisible());
    const std::string greeting = messages->Text();
    EXPECT_EQ(greeting, "220-Welcome to the\r220-scripted server\r220 Ready\r\r");
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_noop(); }), kNoError);
    EXPECT_EQ(messages->Text(), greeting);
    DisplayMessages.Set(false);
}

// The window the reply reader opens carries the close action set for server-messages windows,
// which runs with that window when the user closes it.
TEST(FTPReplies, TheMessagesWindowCarriesTheCloseAction) {
    DisplayMessages.Set(true);
    std::vector<Utilities::TextWindowRef> closed;
    SetServerMessagesWindowCloseAction([&closed](const Utilities::TextWindowRef& window) -> OSStatus {
        closed.push_back(window);
        return 7;
    });
    ScriptedServer server("220-Welcome to the\r\n220 scripted server\r\n", {});
    Engine engine;
    boost::optional<Utilities::TextWindowRef> messages;
    ASSERT_EQ(engine.Connect(server.Port(), &messages), kNoError);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->GetWindow().UserClosed(), 7);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0] == *messages);
    SetServerMessagesWindowCloseAction(nullptr);
    DisplayMessages.Set(false);
}

TEST(FTPReplies, FailuresInTheMiddleOfACommandEndIt) {
    struct Case {
        const char* name;
        std::string reply;
        DomainError expected;
    } cases[] = {
        {"421 in the middle of a command", "421 Timeout, closing\r\n<close>", kFTPServerClosingError},
        {"the connection dropped", ScriptedServer::kClose, kFTPConnectionClosedError},
        {"a reply cut in the middle", "250 Folder chan<close>", kFTPConnectionClosedError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(kGreeting, {c.reply});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd("/pub"); }), c.expected);
        EXPECT_TRUE(engine.ftp.steps.cwd.AtStart());
        EXPECT_EQ(server.Commands(), Commands{"CWD /pub"});
    }
}

TEST(FTPReplies, AReplyThatNeverComesKeepsTheOperationWaitingUntilTheConnectionEnds) {
    ScriptedServer server(kGreeting, {ScriptedServer::kSilent});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    const int waiting = engine.waiting;
    EXPECT_EQ(engine.ftp.ftp_noop(), kPending);
    ASSERT_TRUE(server.WaitForCommands(1));
    // Nothing came: the operation waits for the stream's call rather than being polled again.
    EXPECT_EQ(engine.ftp.ftp_noop(), kPending);
    EXPECT_GT(engine.waiting, waiting);
    EXPECT_EQ(engine.ftp.steps.noop.Get(), FTP::NoopStep::Reply);
    server.Hangup();
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_noop(); }), kFTPConnectionClosedError);
    EXPECT_EQ(server.Commands(), Commands{"NOOP"});
}

TEST(FTPReplies, LongRepliesNeverStallTheConnection) {
    const std::string overlong(5000, 'x');
    std::string manyLines = "211-Status of the server\r\n";
    for (int line = 0; line < 6; ++line)
        manyLines += " " + std::string(1500, char('a' + line)) + "\r\n";
    manyLines += "211 End\r\n";
    ScriptedServer server(kGreeting, {"550 " + overlong + "\r\n", manyLines, "200 ok\r\n"});
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    // A reply line longer than the line buffer comes cut, and the rest of it is dropped.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cwd("x"); }), kFTPNoSuchItemError);
    EXPECT_EQ(std::string(ftp.reply_text), std::string(CLineStream::kBufferSize - 4, 'x'));
    // Lines that no longer fit after the text gathered so far are not lost: every one is read.
    char reply[4096];
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cmd("STAT", reply); }), kNoError);
    EXPECT_EQ(ftp.reply_code, 211);
    EXPECT_STREQ(ftp.line_buffer, "End");
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_noop(); }), kNoError);
    EXPECT_EQ(ftp.reply_code, 200);
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(server.Commands(), (Commands{"CWD x", "STAT", "NOOP"}));
}

// The secrets of PASS, ACCT and ADAT reach the server but never the transcript, where each line
// keeps only its command word; a line that holds CR or LF is refused by every primitive before
// anything is sent or shown, and a line too long for a command is refused, not cut.
TEST(FTPControl, SecretsStayOutOfTheTranscriptAndLineEndsAreNeverSent) {
    ScriptedServer server(kGreeting, {"331 more\r\n", "230 in\r\n", "503 no\r\n", "200 ok\r\n"});
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    const size_t transcriptBefore = TranscriptText().size();
    const Commands secrets = {"PASS hunter2", "ACCT account-secret", "ADAT adat-secret"};
    for (const std::string& secret : secrets)
        engine.Run([&] { return ftp.ftp_cmd(secret.c_str(), nullptr); });

    const std::string longArgument(4096, 'x');
    const std::vector<std::pair<const char*, std::function<DomainError()>>> refused{
        {"a line with CR LF", [&] { return ftp.send_cmd("NOOP\r\nDELE a"); }},
        {"a command word with LF", [&] { return ftp.send_cmd_text("DELE b\nRMD ", "c"); }},
        {"a converted argument with CR", [&] { return ftp.send_cmd_converted("DELE ", "f\rRMD g"); }},
    };
    for (const auto& line : refused) {
        SCOPED_TRACE(line.first);
        EXPECT_EQ(line.second(), kCommandArgumentError);
    }
    EXPECT_EQ(ftp.send_cmd_converted("SIZE ", longArgument.c_str()), kTextTooLongError);
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_noop(); }), kNoError);

    Commands expected = secrets;
    expected.push_back("NOOP");
    EXPECT_EQ(server.Commands(), expected);
    const std::string transcript = TranscriptText().substr(transcriptBefore);
    for (const char* word : {"hunter2", "account-secret", "adat-secret", "DELE", "RMD"})
        EXPECT_EQ(transcript.find(word), std::string::npos) << word << " in\n" << transcript;
    for (const char* kept : {"PASS\n", "ACCT\n", "ADAT\n", "NOOP\n"})
        EXPECT_NE(transcript.find(kept), std::string::npos) << kept << " not in\n" << transcript;
}

// The transcript shows what went on the wire: a command refused before sending for its length or
// for a name the server's encoding cannot hold shows only the refusal's own line, and the next
// command reads its own reply.
TEST(FTPControl, ARefusedCommandIsNotShownAsSent) {
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    ScriptedServer server(kGreeting, {"213 7\r\n"});
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    ftp.utf8_names = false;
    const std::string longPath(4096, 'x');
    const struct {
        const char* name;
        std::function<DomainError()> send;
        DomainError result;
        const char* refusal;
    } cases[] = {
        {"an over-long converted line", [&] { return ftp.send_cmd_converted("SIZE ", longPath.c_str()); },
         kTextTooLongError, "The command was not sent: it is longer than a command line may be.\n"},
        {"an over-long line as it is", [&] { return ftp.send_cmd_text("SITE ", longPath.c_str()); },
         kTextTooLongError, "The command was not sent: it is longer than a command line may be.\n"},
        {"a name Latin 1 cannot hold", [&] { return ftp.send_cmd_converted("SIZE ", "\xE4\xB8\xAD.txt"); },
         DomainError{2, -21019},
         "The command was not sent: its argument cannot be written in the server's encoding.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = TranscriptText().size();
        EXPECT_EQ(c.send(), c.result);
        const std::string transcript = TranscriptText().substr(before);
        EXPECT_EQ(transcript, c.refusal);
    }
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    SInt64 size = -1;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_size("f", &size); }), kNoError);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(server.Commands(), (Commands{"SIZE f"}));
}
