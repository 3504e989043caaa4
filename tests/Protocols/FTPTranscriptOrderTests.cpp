// The transcript's order on a connection whose commands go out ahead of the replies still due (an
// upload's time, whose reply the next command reads; MDTM, SIZE and the passive address of a
// retrieval, sent back to back): each reply stands after its command and before the connection's
// next one, while the lines of two connections working at once share the one transcript.
#include "tests/Protocols/FTPTestSupport.h"

#include <cstring>

#include "Protocols/CommandTranscript.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

// One connection, and the transcript lines written while its operations ran: its own.
struct Connection {
    Engine engine;
    std::vector<std::string> lines;

    DomainError Run(const std::function<DomainError()>& operation) {
        DomainError result = kNoError;
        for (std::string& line : TranscriptLinesWritten([&] { result = operation(); }))
            lines.push_back(std::move(line));
        return result;
    }
};

DomainError Upload(Connection& connection, const char* name, SInt64 modtime) {
    return connection.Run([&] {
        SInt64 offset = -1;
        if (const DomainError result = StoreSetup(connection.engine, name, false, false, 5, &offset))
            return result;
        Stored stored;
        return Store(
            connection.engine, 5, [](char* out, size_t count) { std::memcpy(out, "hello", count); }, &stored,
            0, modtime);
    });
}

} // namespace

// Two connections to one vsftpd: the first uploads a file whose time is then set (its form known
// from an upload before, the command goes without a wait for its reply, which the next command
// reads), and while that reply is due the second makes a folder and retrieves a file (MDTM, SIZE
// and PASV back to back); then the first makes a folder whose parent is missing. The lines of each
// connection read command, reply, next command, as vsftpd answered them.
TEST(FTPTranscript, EachReplyFollowsItsCommandOnTwoConnectionsAtOnceOnVsftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-transcript-order");
    TestSupport::WriteWholeFile(root + "/b.txt", "seven b");
    Vsftpd server(root, "vsftpd-writable.py", WritableVsftpdOptions());
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();

    Connection first, second;
    ASSERT_EQ(first.Run([&] { return OpenAnonymous(first.engine, server.Port()); }), kNoError);
    ASSERT_EQ(second.Run([&] { return OpenAnonymous(second.engine, server.Port()); }), kNoError);
    const SInt64 modtime = kMacSecondsOfUnixEpoch + 1600000000; // 2020-09-13 12:26:40 UTC
    ASSERT_EQ(Upload(first, "a1.txt", modtime), kNoError) << first.engine.ftp.reply_text;
    ASSERT_EQ(Upload(first, "a2.txt", modtime), kNoError) << first.engine.ftp.reply_text;

    UInt32 permissions = 0;
    ASSERT_EQ(second.Run([&] {
        return second.engine.Run([&] { return second.engine.ftp.ftp_mkdir("b-folder", &permissions); });
    }),
              kNoError)
        << second.engine.ftp.reply_text;
    std::vector<char> buffer(4096);
    RetrieveRequest request;
    request.path = "b.txt";
    request.buffer = buffer.data();
    request.room = SInt64(buffer.size());
    ASSERT_EQ(second.Run([&] {
        return second.engine.Run([&] {
            RetrieveResult told;
            return second.engine.ftp.ftp_retrieve(request, &told);
        });
    }),
              kNoError)
        << second.engine.ftp.reply_text;

    EXPECT_EQ(first.Run([&] {
        return first.engine.Run([&] { return first.engine.ftp.ftp_mkdir("bad/name", &permissions); });
    }),
              kFTPReplyError);

    ExpectEachReplyAfterItsCommand(first.lines);
    ExpectEachReplyAfterItsCommand(second.lines);
    const std::vector<std::string> uploaded{"STOR a2.txt",
                                            "150 Ok to send data.",
                                            "226 Transfer complete.",
                                            "MDTM 20200913122640 a2.txt",
                                            "213 File modification time set.",
                                            "MKD bad/name",
                                            "550 Create directory operation failed."};
    EXPECT_EQ(WithoutEarlyDataCheck(DialogueFrom(first.lines, "STOR a2.txt")), uploaded);
    const std::vector<std::string> dialogue = DialogueFrom(second.lines, "MDTM b.txt");
    ASSERT_GE(dialogue.size(), 6u);
    EXPECT_EQ(dialogue[0], "MDTM b.txt");
    EXPECT_EQ(dialogue[1].substr(0, 4), "213 ");
    EXPECT_EQ(dialogue[2], "SIZE b.txt");
    EXPECT_EQ(dialogue[3], "213 7");
    EXPECT_EQ(dialogue[4], "PASV");
    EXPECT_EQ(dialogue[5].substr(0, 4), "227 ");
}

// The lines of the commands as the replies come: written at once when no reply is due, else held
// until the replies before them have been written; a preliminary reply releases nothing; held
// lines carry no secret and are written when no reply will come.
TEST(CommandTranscript, WritesEachLineAfterTheRepliesBeforeIt) {
    struct Event {
        enum { Command, Reply, Preliminary, Close } kind;
        const char* line;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        const char* shown;
    } const cases[] = {
        {"back to back",
         {{Event::Command, "MDTM f\n"},
          {Event::Command, "SIZE f\n"},
          {Event::Command, "PASV\n"},
          {Event::Reply, "213 20200913122640\n"},
          {Event::Reply, "213 7\n"},
          {Event::Reply, "227 Entering Passive Mode (127,0,0,1,4,1).\n"}},
         "MDTM f\n213 20200913122640\nSIZE f\n213 7\nPASV\n227 Entering Passive Mode (127,0,0,1,4,1).\n"},
        {"behind a reply the next command reads",
         {{Event::Command, "MDTM 20200913122640 a\n"},
          {Event::Command, "MKD bad/name\n"},
          {Event::Reply, "213 File modification time set.\n"},
          {Event::Reply, "550 Create directory operation failed.\n"},
          {Event::Command, "NOOP\n"},
          {Event::Reply, "200 NOOP ok.\n"}},
         "MDTM 20200913122640 a\n213 File modification time set.\nMKD bad/name\n"
         "550 Create directory operation failed.\nNOOP\n200 NOOP ok.\n"},
        {"behind a preliminary reply",
         {{Event::Command, "RETR f\n"},
          {Event::Preliminary, "150 Opening BINARY mode data connection.\n"},
          {Event::Command, "ABOR\n"},
          {Event::Reply, "426 Failure writing network stream.\n"},
          {Event::Reply, "226 ABOR successful.\n"}},
         "RETR f\n150 Opening BINARY mode data connection.\n426 Failure writing network stream.\nABOR\n"
         "226 ABOR successful.\n"},
        {"a secret held, then the connection closed",
         {{Event::Command, "NOOP\n"},
          {Event::Command, "PASS secret\n"},
          {Event::Command, "QUIT\n"},
          {Event::Close, ""},
          {Event::Command, "SYST\n"}},
         "NOOP\nPASS\nQUIT\nSYST\n"},
    };
    for (const Case& c : cases) {
        CommandTranscript lines;
        lines.Connecting();
        tprintf("220 ready\n");
        lines.Answered();
        const std::string before = TranscriptText();
        for (const Event& event : c.events) {
            switch (event.kind) {
            case Event::Command:
                lines.Sent(event.line);
                break;
            case Event::Preliminary:
                tprintf("%s", event.line);
                break;
            case Event::Reply:
                tprintf("%s", event.line);
                lines.Answered();
                break;
            case Event::Close:
                lines.WriteHeld();
                break;
            }
        }
        const std::string after = TranscriptText();
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << c.name;
        EXPECT_EQ(after.substr(before.size()), c.shown) << c.name;
        EXPECT_EQ(lines.Held(), 0u) << c.name;
    }
}

// A command's line is masked as a line of its own, written at once or held: whatever the
// transcript wrote before it, a line left open included, its secret never shows, and the line
// reads as it would alone.
TEST(CommandTranscript, ASecretIsMaskedWhateverCameBeforeIt) {
    const struct {
        const char* label;
        const char* before;
        bool held;
    } cases[] = {
        {"at a line's start", "", false},
        {"after a whole line", "150 Here it comes.\n", false},
        {"after an open line", "Sending:", false},
        {"after an open line that began as a secret's word", "  PA", false},
        {"held, after an open line", "200 NOOP ok.", true},
    };
    for (const auto& c : cases) {
        EmptyTranscript();
        CommandTranscript lines;
        lines.Connecting();
        tprintf("220 ready\n");
        lines.Answered();
        if (c.held)
            lines.Sent("NOOP\n");
        const std::string start = TranscriptText();
        if (c.held) {
            lines.Sent("PASS secret\n");
            tprintf("%s", c.before);
            lines.Answered();
        } else {
            tprintf("%s", c.before);
            lines.Sent("PASS secret\n");
        }
        tprintf("\n");
        const std::string after = TranscriptText();
        ASSERT_EQ(after.compare(0, start.size(), start), 0) << c.label;
        EXPECT_EQ(after.substr(start.size()), std::string(c.before) + "PASS\n\n") << c.label;
    }
}
