// The FTP engine's commands against a scripted server that gives the replies real servers will
// not: the fall-backs between command forms, the variants learned, refusals told apart. The tests
// check the exact commands that reach the server. (The control channel's own rules are in
// FTPControlTests.cpp.)
#include "tests/Protocols/FTPTestSupport.h"

#include <cstring>

#include "Utilities/Preferences.h"

using namespace FTPTest;
using Commands = std::vector<std::string>;

namespace {

// Runs FTP operations through an engine connected to a local scripted server, then compares both
// the returned error and the list of command lines the server received. A script's replies are
// used up in the order commands arrive, so the reply lists, the order of the calls and the
// expected command lists have to be changed together. Operations go through engine.Run, which
// gives back their final result, except where a test needs one left pending. Two tests need no
// server: they check tables of inputs against the functions that classify errors.
constexpr const char* kGreeting = "220 scripted\r\n";

} // namespace

// CR and LF end a command on the control channel, so a path holding one could turn a single
// operation into two commands. Both characters are tried alone and together, in the middle and at
// the end of an argument, through typed operations and the raw ftp_cmd. The script holds one
// reply, meant for the NOOP at the end.
TEST(FTPCommands, ArgumentsWithLineEndsSendNothing) {
    ScriptedServer server(kGreeting, {"200 NOOP ok\r\n"});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    FTP& ftp = engine.ftp;
    UInt32 permissions = 0;
    SInt64 number = 0;
    // The transcript may already hold text from earlier activity, so its length is noted here and
    // the DELE search below starts from that point.
    const size_t transcriptBefore = TranscriptText().size();
    const std::vector<std::pair<const char*, std::function<DomainError()>>> operations{
        {"DELE with CR LF", [&] { return ftp.ftp_delete("a\r\nDELE b"); }},
        {"CWD with LF", [&] { return ftp.ftp_cwd("a\nRMD b"); }},
        {"RNFR with CR", [&] { return ftp.ftp_rename("a\rb", "c"); }},
        {"MKD with LF", [&] { return ftp.ftp_mkdir("new\n", &permissions); }},
        {"SIZE with LF", [&] { return ftp.ftp_size("x\n", &number); }},
        {"SITE CHMOD with LF", [&] { return ftp.ftp_chmod("x\nDELE y", 0644); }},
        {"a raw command of two lines", [&] { return ftp.ftp_cmd("NOOP\r\nDELE y", nullptr); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.first);
        EXPECT_EQ(engine.Run(operation.second), kCommandArgumentError);
    }
    // A refused command must not be counted as awaiting a reply. The NOOP that follows shows that
    // the connection is still usable after seven refusals.
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_noop(); }), kNoError);
    // NOOP being the only line received proves that the refusals happened before sending, not
    // through a server's error reply.
    EXPECT_EQ(server.Commands(), Commands{"NOOP"});
    EXPECT_EQ(TranscriptText().find("DELE", transcriptBefore), std::string::npos) << TranscriptText();
}

// A refused command form leads to the next form within the same call, and the form that works is
// tried first in the next call. Folder "a" costs CWD and XCWD while "b" costs XCWD alone; file "f"
// costs five commands and "g" one. That makes eleven replies for eleven commands.
TEST(FTPCommands, FallBacksAndVariantsAreLearned) {
    ScriptedServer server(kGreeting, {
                                         "502 CWD not implemented\r\n",
                                         "250 ok\r\n",
                                         "250 ok\r\n",
                                         // set_modtime: only the SITE UTIME form with three times
                                         "500 no\r\n",
                                         "500 no\r\n",
                                         "500 no\r\n",
                                         "500 no\r\n",
                                         "200 set\r\n",
                                         "200 set\r\n",
                                         // PWD: 500 then XPWD
                                         "500 unknown\r\n",
                                         "257 \"/home/u\" is current\r\n",
                                     });
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cwd("a"); }), kNoError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cwd("b"); }), kNoError);
    // 2020-01-02 03:04:05 UTC
    const SInt64 when = 3660779045;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_modtime("f", when); }), kNoError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_modtime("g", when); }), kNoError);
    char folder[64];
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
    EXPECT_STREQ(folder, "/home/u");
    // The order of forms is part of what is checked. The fourth time form drops the seconds,
    // 202001020304 for 03:04:05, and the fifth puts the name before three equal times and a UTC
    // mark. The extra parentheses stop the macro from splitting its arguments at the commas inside
    // the braces.
    EXPECT_EQ(server.Commands(), (Commands{
                                     "CWD a",
                                     "XCWD a",
                                     "XCWD b",
                                     "MFMT 20200102030405 f",
                                     "MDTM 20200102030405 f",
                                     "SITE UTIME 20200102030405 f",
                                     "SITE UTIME 202001020304 f",
                                     "SITE UTIME f 20200102030405 20200102030405 20200102030405 UTC",
                                     "SITE UTIME g 20200102030405 20200102030405 20200102030405 UTC",
                                     "PWD",
                                     "XPWD",
                                 }));
}

// A server that refuses every form is not asked for ever. Each of the first five calls tries all
// five forms, 5 x 5 = 25 commands, and then the engine gives up on them. The sixth call still
// reports kFTPReplyError, so callers see the same failure with no traffic.
TEST(FTPCommands, RefusedModificationTimesStopBeingAsked) {
    std::vector<std::string> replies(25, "502 no\r\n");
    ScriptedServer server(kGreeting, replies);
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    for (int call = 0; call < 6; ++call)
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_set_modtime("f", 3660779045); }), kFTPReplyError);
    EXPECT_EQ(server.Commands().size(), 25u); // five calls of five variants, the sixth sends nothing
}

// Thirteen replies are matched with thirteen commands, and a rename takes two of them, RNFR then
// RNTO. An operation that sent one command more or less would shift every later reply onto the
// wrong operation.
TEST(FTPCommands, RepliesReadAsTheOperationsRead) {
    ScriptedServer server(kGreeting,
                          {
                              "213 1234\r\n",
                              "213 The size is 5678 bytes long\r\n",
                              "213 none\r\n",
                              "213 19691231235959\r\n",
                              "213 20240301101112\r\n",
                              "550 /x: Permission denied\r\n",
                              "550 Permission to /x denied\r\n",
                              "550 /x: No such file\r\n",
                              "350 Ready for RNTO\r\n",
                              "553 Access refused for /y\r\n",
                              "257 /plain/folder is current\r\n",
                              "200-Searching\r\n a | b | found one\r\n c|found two\r\n200 done\r\n",
                              "502 no index\r\n",
                          });
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    SInt64 value = 0;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_size("a", &value); }), kNoError);
    EXPECT_EQ(value, 1234);
    // The number is found among words, so 5678 is read from the middle of a sentence. The next
    // reply has no digits and must be an error, not a size of zero.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_size("b", &value); }), kNoError);
    EXPECT_EQ(value, 5678);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_size("c", &value); }), kFTPReplyError);
    // The reply's date is 1969-12-31 23:59:59, one second before the Unix epoch, and is refused
    // although its code is 213 and its digits are well formed.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_modtime("d", &value); }), kFTPReplyError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_modtime("e", &value); }), kNoError);
    EXPECT_EQ(value, 3792132672); // 2024-03-01 10:11:12 UTC
    // All three deletions get code 550, so only the wording separates them. The path may stand
    // before the phrase or inside it, as in "Permission to /x denied", and both count as a
    // permission problem.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_delete("/x"); }), kFTPPermissionError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_delete("/x"); }), kFTPPermissionError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_delete("/x"); }), kFTPNoSuchItemError);
    // The 350 reply to RNFR lets RNTO go out. The 553 reply to RNTO then fails the rename with the
    // general reply error.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_rename("/x", "/y"); }), kFTPReplyError);
    char folder[64];
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
    // The reply has no quotes around the folder, so the path is taken up to the following space.
    EXPECT_STREQ(folder, "/plain/folder");
    std::vector<std::string> results;
    char result[4096];
    // One SITE INDEX command serves several calls: each hands out one result, the text after the
    // last bar, and an empty string marks the end. Here the calls give "found one", "found two"
    // and then the empty string. The limit of five keeps a missing end mark from looping for ever.
    for (int call = 0; call < 5; ++call) {
        ASSERT_EQ(engine.Run([&] { return ftp.ftp_index("found", result); }), kNoError);
        if (!*result)
            break;
        results.push_back(result);
    }
    EXPECT_EQ(results, (std::vector<std::string>{"found one", "found two"}));
    // This search sends a new command, which shows that the finished one left no results behind.
    // Its 502 reply is an error, unlike a search that has simply run out of results.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_index("more", result); }), kFTPReplyError);
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(server.Commands(),
              (Commands{"SIZE a", "SIZE b", "SIZE c", "MDTM d", "MDTM e", "DELE /x", "DELE /x", "DELE /x",
                        "RNFR /x", "RNTO /y", "PWD", "SITE INDEX found", "SITE INDEX more"}));
}

// The path arrives as UTF-8, where the last letter is the bytes C3 A9, and must leave as the
// single byte E9. DELE is sent beside SITE CHMOD to show that both convert alike. The mode 0755 is
// octal and goes out as the digits 755.
TEST(FTPCommands, ChmodConvertsThePathLikeEveryCommand) {
    PreferredEncoding.Set(0x0201); // ISO Latin 1
    ScriptedServer server(kGreeting, {"200 SITE CHMOD command ok.\r\n", "200 ok\r\n"});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_chmod("caf\xC3\xA9", 0755); }), kNoError);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_delete("caf\xC3\xA9"); }), kNoError);
    EXPECT_EQ(server.Commands(), (Commands{"SITE CHMOD 755 caf\xE9", "DELE caf\xE9"}));
    // The preference outlives this test, so it is set to another encoding before later tests send
    // paths.
    PreferredEncoding.Set(0x08000100);
}

TEST(FTPCommands, PermissionProblemsToldFromMissingItems) {
    // A server's reply text, the path the command named, and whether the two together mean a
    // permission problem. Words belonging to the path must not count, as with "/Permission: no
    // such file". A failure to connect to a server does not count either, even though it ends in
    // "Permission denied".
    struct Case {
        ServerType server_type;
        const char* text;
        const char* path;
        bool permission;
    } cases[] = {
        {ServerType::Unix, "Permission denied.", "/x", true},
        {ServerType::Unix, "/x: Permission denied", "/x", true},
        {ServerType::Unix, "/x: No such file or directory", "/x", false},
        {ServerType::Unix, "No such file", "", false},
        {ServerType::Unix, "Access is denied", "", true},
        {ServerType::Unix, "Cannot connect to server: Permission denied", "", false},
        {ServerType::WindowsCE, "File unavailable (e.g., file not found, no access).", "f", false},
        {ServerType::Unix, "/Permission: no such file", "/Permission", false},
        {ServerType::Unix, "f: Forbidden command argument", "f", true},
        {ServerType::Unix, "permission denied", "", false}, // the word's case counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_permission_error(c.server_type, c.text, c.path), c.permission);
    }
}

// Six replies for six commands: the second request to enable MACB and the checks of fields send
// nothing.
TEST(FTPCommands, ModeAccountAndServerTypeReplies) {
    ScriptedServer server(kGreeting, {
                                         "200 MACB on\r\n",
                                         "500 MACB?\r\n",
                                         "200 Dirstyle: MSDOS-like is on\r\n",
                                         "530 Account refused\r\n",
                                         "\"/SYS/users\"\r\n",
                                         "257 \"/a/long/folder\"\r\n",
                                     });
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_macb(true); }), kNoError);
    EXPECT_TRUE(ftp.macb_on);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_macb(true); }), kNoError); // already on: nothing sent
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_macb(false); }), kFTPReplyError);
    // The server refused MACB DISABLE, yet the mode is recorded as off and not marked for
    // resending, so the error does not leave the engine believing that MACB is still on.
    EXPECT_FALSE(ftp.macb_on);
    EXPECT_FALSE(ftp.macb_resend);
    bool dos = false;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_toggle_dirstyle(&dos); }), kNoError);
    EXPECT_TRUE(dos);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_account("acct-secret"); }), kFTPPasswordRefusedError);
    // A TCP/Connect II server in a "/" folder answers PWD with the quoted folder alone.
    ftp.server_type = ServerType::TCPConnectSlash;
    char folder[64];
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_tickle(); }), kNoError);
    // The reply line had no number at all, so the 257 comes from the engine accepting a bare
    // quoted folder as the answer to PWD for this server type.
    EXPECT_EQ(ftp.reply_code, 257);
    // A folder longer than the caller's buffer is refused, not cut.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, 4); }), kTextTooLongError);
    EXPECT_EQ(ftp.replies_outstanding(), 0);
    EXPECT_EQ(server.Commands(),
              (Commands{"MACB ENABLE", "MACB DISABLE", "SITE DIRSTYLE", "ACCT acct-secret", "PWD", "PWD"}));
    // The account text must reach the server in the ACCT command but never appear in the
    // transcript.
    EXPECT_EQ(TranscriptText().find("acct-secret"), std::string::npos);
}

// ftp_close must forget both the step an unfinished operation had reached and the forms refused so
// far. The second server therefore sees MFMT first, although the first server refused it and the
// operation had moved on to MDTM.
TEST(FTPCommands, CloseStartsEveryOperationAfresh) {
    ScriptedServer first(kGreeting, {"500 no MFMT\r\n", ScriptedServer::kSilent});
    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(first.Port()), kNoError);
    // Left waiting for the reply to its second form, then the connection is dropped.
    ASSERT_TRUE(StreamTest::RunUntil([&] {
        EXPECT_EQ(ftp.ftp_set_modtime("f", 3660779045), kPending);
        return first.Commands().size() >= 2;
    }));
    EXPECT_EQ(ftp.ftp_close(), kNoError);
    first.Hangup();

    ScriptedServer second(kGreeting, {"213 set\r\n"});
    ASSERT_EQ(engine.Connect(second.Port()), kNoError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_modtime("f", 3660779045); }), kNoError);
    EXPECT_EQ(first.Commands(), (Commands{"MFMT 20200102030405 f", "MDTM 20200102030405 f"}));
    EXPECT_EQ(second.Commands(), Commands{"MFMT 20200102030405 f"});
}

TEST(FTPCommands, DataFailuresToldForThePassiveSetting) {
    // The error from a failed data connection and the error the user should be told, given the
    // passive preference. Only two pairs change: a passive failure while active mode is preferred,
    // and a general data failure while passive mode is preferred. Timeouts and success pass
    // through unchanged.
    struct Case {
        bool passive;
        DomainError given, told;
    } cases[] = {
        {true, kFTPPassiveFailedError, kFTPPassiveFailedError},
        {false, kFTPPassiveFailedError, kFTPPassiveFailedActivePreferredError},
        {true, kFTPDataFailureError, kFTPDataFailurePassivePreferredError},
        {false, kFTPDataFailureError, kFTPDataFailureError},
        {true, kFTPDataConnectionTimeoutError, kFTPDataConnectionTimeoutError},
        {false, kNoError, kNoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.GetCode());
        PreferPassiveMode.Set(c.passive);
        EXPECT_EQ(FTP::data_failure_error(c.given), c.told);
    }
    // The loop ends with the preference at false, and it is shared beyond this test, so it is put
    // back on.
    PreferPassiveMode.Set(true);
}

// Making a folder takes two commands, MKD and then MLST, whose UNIX.mode fact supplies the
// permissions. When MLST is refused, the item's facts are read from the listing line inside the
// STAT reply.
TEST(FTPCommands, SingleItemFactsFromMLSTOrElseSTAT) {
    ScriptedServer server(
        kGreeting,
        {
            "257 \"/d\" created\r\n",
            "250-Listing /d\r\n type=dir;modify=20200101000000;UNIX.mode=0750; /d\r\n250 End\r\n",
            "500 MLST?\r\n",
            "213-Status follows:\r\n-rw-r--r--    1 0 0 1234 Jan 01  2020 f\r\n213 End of status\r\n",
            "213-Status follows:\r\n-rw-r--r--    1 0 0 99 Jan 01  2020 g\r\n213 End of status\r\n",
        });
    Engine engine;
    FTP& ftp = engine.ftp;
    ftp.server_type = ServerType::Unix;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    UInt32 permissions = 0;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_mkdir("/d", &permissions); }), kNoError);
    // The known flag is combined with the mode bits, so a caller can tell a mode that was read
    // from one that was not.
    EXPECT_EQ(permissions, kPermissionsKnown | 0750);
    // With what was learned forgotten: MLST refused means STAT, which is used from then on.
    ftp.test_server_shown().mlst_variants = FTP::CommandVariants();
    CodedFFname record;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_mlst("f", &record); }), kNoError);
    EXPECT_EQ(record.size, 1234);
    CodedFFname other;
    // This call goes straight to STAT, because the refusal of MLST for "f" was remembered. A
    // separate record makes sure that 99 was read from this reply.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_mlst("g", &other); }), kNoError);
    EXPECT_EQ(other.size, 99);
    EXPECT_EQ(server.Commands(), (Commands{"MKD /d", "MLST /d", "MLST f", "STAT f", "STAT g"}));
}
