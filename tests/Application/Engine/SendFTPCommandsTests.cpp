// The Send FTP Commands handler: the umask of a permission text, the commands of the typed text,
// and what each choice sends to the tests' own servers (the command is refused on a line with a
// NUL, and the USER case asks for the password first).
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/SendFTPCommands.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

// Each octal digit of the text becomes 7 minus itself, so 644 gives 7-6, 7-4, 7-4, which is 133,
// and 000 gives 777. Zeros in the result are kept, as in 022. A fourth digit in front is taken
// only when it is 0: 0755 reads as 755, while 7777 yields nothing.
TEST(SendFTPCommands, UploadPermissionsBecomeTheirUmask) {
    const struct {
        const char* text;
        const char* command;
    } cases[] = {{"644", "SITE UMASK 133"},
                 {"755", "SITE UMASK 022"},
                 {"0755", "SITE UMASK 022"},
                 {"600", "SITE UMASK 177"},
                 {"000", "SITE UMASK 777"}};
    // value_or turns a missing command into "none", so a refused text fails as an ordinary
    // mismatch with the text named.
    for (const auto& c : cases)
        EXPECT_EQ(UmaskCommandForPermissions(c.text).value_or("none"), c.command) << c.text;
    // No command comes from two digits, a digit above 7, an empty text, symbolic modes or a
    // leading space.
    for (const char* text : {"64", "648", "7777", "", "u=rw", " 644"})
        EXPECT_FALSE(UmaskCommandForPermissions(text)) << text;
}

TEST(SendFTPCommands, EachTypedLineIsOneCommand) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(TypedCommandLines("LIST\nNOOP"), (Lines{"LIST", "NOOP"}));
    // CR LF, a lone CR and a lone LF each end a line, and the empty lines at the end give no
    // commands.
    EXPECT_EQ(TypedCommandLines("SITE HELP\r\nSTAT\rNOOP\n\n"), (Lines{"SITE HELP", "STAT", "NOOP"}));
    EXPECT_EQ(TypedCommandLines(""), Lines{});
    // A line longer than a command's field is dropped, the others stay.
    EXPECT_EQ(TypedCommandLines(std::string(512, 'X') + "\nNOOP\n" + std::string(511, 'Y')),
              (Lines{"NOOP", std::string(511, 'Y')}));
}

class SendFTPCommandsToServers : public ServerSessionTestBase {
protected:
    // A failed connection is recorded, but the window is still returned and the test goes on. The
    // loop runs only when the command was accepted.
    TransferWindow* Connected(const Server& server, int index) {
        TransferWindow* w = NewWindow(index, server.AuthCode());
        if (Command(CMD_REFRESH, w, server.Location()) != noErr || !RunUntilIdle(w))
            ADD_FAILURE() << "no connection: " << quarn_state_name(w->quarn_state);
        return w;
    }
    bool RunUntilDone(TransferWindow* w) {
        // A command may also leave the window in IDLE_DISC, which counts as finished too. Either
        // state counts only once the request's cmd is back to zero.
        return RunUntil([w] {
            return (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC) && !w->command.request.cmd;
        });
    }
    static unsigned Mode(const std::string& path) {
        struct stat st = {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits: a regular file's 0100644 becomes 0644. After a failed
        // stat the zeroed struct gives 0.
        return st.st_mode & 07777;
    }
};

TEST_F(SendFTPCommandsToServers, SiteChmodTypedChangesTheFileAndItsReplyShows) {
    const std::string root = TestSupport::MakeTemporaryFolder("send-ftp-chmod");
    TestSupport::WriteWholeFile(root + "/script.sh", "#!/bin/sh\n");
    // The mode a new file gets depends on the process's umask, so it is set here, to one that
    // differs from the 0600 asked for below.
    ASSERT_EQ(chmod((root + "/script.sh").c_str(), 0644), 0);
    const Server server(Kind::Proftpd, root);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindow* w = Connected(server, 170);
    SendFTPCommandHandler(w, kSendFTPOtherCommands, "SITE CHMOD 600 script.sh");
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Mode(root + "/script.sh"), 0600u);
    EXPECT_NE(GetTranscriptWindow().Text().find("200 SITE CHMOD command successful"), std::string::npos)
        << GetTranscriptWindow().Text();
}

TEST_F(SendFTPCommandsToServers, ALineWithANulSendsNothing) {
    const std::string root = TestSupport::MakeTemporaryFolder("send-ftp-nul");
    TestSupport::WriteWholeFile(root + "/a.txt", "a");
    ASSERT_EQ(chmod((root + "/a.txt").c_str(), 0644), 0);
    const Server server(Kind::Proftpd, root);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindow* w = Connected(server, 171);
    // The NUL is added as a char of its own: written inside the literal, the zeros after it would
    // join its octal escape. The first line is valid by itself, so sending lines before checking
    // them all would change the file's mode.
    const std::string typed = std::string("SITE CHMOD 600 a.txt\nSITE CHMOD 6") + '\0' + "00 a.txt";
    try {
        SendFTPCommandHandler(w, kSendFTPOtherCommands, typed);
        ADD_FAILURE() << "not refused";
    } catch (const OSError& error) {
        // The refusal has to come out of the handler call itself, before the loop runs again.
        EXPECT_EQ(error.GetNumber(), paramErr);
    }
    EXPECT_EQ(w->command.request.cmd, 0);
    // The mode is still 0644, so the valid first line was not carried out either.
    EXPECT_EQ(Mode(root + "/a.txt"), 0644u);
}

TEST_F(SendFTPCommandsToServers, AUserLineAsksForThePasswordAndTheTranscriptHidesIt) {
    const std::string root = TestSupport::MakeTemporaryFolder("send-ftp-user");
    const Server server(Kind::Proftpd, root);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindow* w = Connected(server, 172);
    // The answer is queued before the command is given, so that it is there when the password is
    // asked for.
    mInterface->AnswerNext(server.Password());
    SendFTPCommandHandler(w, kSendFTPOtherCommands, "user " + server.User());
    const std::string sent = "user " + server.User();
    // Being idle with no command is not enough here: the wait also needs the typed line in the
    // transcript, so that an idle window is not taken for a finished exchange before the line
    // shows.
    ASSERT_TRUE(RunUntil([&] {
        return GetTranscriptWindow().Text().find(sent) != std::string::npos && w->quarn_state == IDLE &&
               !w->command.request.cmd;
    })) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(mInterface->Texts("password").size(), 1u);
    const std::string transcript = GetTranscriptWindow().Text();
    EXPECT_EQ(transcript.find(server.Password()), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("230"), std::string::npos) << transcript;
}

TEST_F(SendFTPCommandsToServers, UploadPermissionsSendTheUmaskAndARefusalIsShown) {
    const std::string root = TestSupport::MakeTemporaryFolder("send-ftp-umask");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindow* w = Connected(server, 173);
    // Two digits make no umask, so no command is started, and the handler returns without
    // throwing. The window stays free for the next call.
    SendFTPCommandHandler(w, kSendFTPUploadPermissions, "64");
    EXPECT_EQ(w->command.request.cmd, 0);
    SendFTPCommandHandler(w, kSendFTPUploadPermissions, "600");
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    const std::string transcript = GetTranscriptWindow().Text();
    EXPECT_NE(transcript.find("SITE UMASK 177"), std::string::npos) << transcript;
    // An anonymous vsftpd login may not change its umask: the refusal is the engine's error.
    EXPECT_EQ(mInterface->Texts("error").size(), 1u);
}

} // namespace
