// The server-messages windows of two connected windows: each window's FTP reply reader opens its
// own for the server's multi-line greeting, and closing one makes only its window let go of it; the
// next message opens a new one there.
#include <string>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

// Both windows refresh from one vsftpd whose banner has two lines, and each must end up with a
// messages window holding that text. The test then copies both references, closes the first
// window's messages as a user would, and compares what each connection still holds.
class SessionMessagesWindow : public ServerSessionTestBase {};

TEST_F(SessionMessagesWindow, ClosingOneWindowsMessagesReleasesOnlyThatWindowsReference) {
    const std::string root = TestSupport::MakeTemporaryFolder("messages-root");
    const std::string banner = TestSupport::MakeTemporaryFolder("messages-banner") + "/banner";
    // The text looked for below is on the second line, so finding it shows that more than the
    // greeting's first line arrived.
    TestSupport::WriteWholeFile(banner, "Welcome to the\nmessages test\n");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), {"banner_file=" + banner});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // Set before either window connects, because the greeting comes at the start of the
    // connection.
    ScopedPreference<bool> display(DisplayMessages, true);

    TransferWindow* first = NewWindow(167);
    TransferWindow* second = NewWindow(168);
    for (TransferWindow* w : {first, second}) {
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(w->connection.messages_window);
        EXPECT_EQ(w->connection.messages_window->GetWindow().Title(), "127.0.0.1 messages");
        EXPECT_NE(w->connection.messages_window->Text().find("messages test"), std::string::npos)
            << w->connection.messages_window->Text();
    }
    ASSERT_FALSE(*first->connection.messages_window == *second->connection.messages_window);

    // Copies, because closing empties the first connection's own reference while this test still
    // needs one to close through.
    const Utilities::TextWindowRef kept = *second->connection.messages_window;
    const Utilities::TextWindowRef closing = *first->connection.messages_window;
    EXPECT_EQ(closing.GetWindow().UserClosed(), noErr);
    EXPECT_FALSE(first->connection.messages_window);
    ASSERT_TRUE(second->connection.messages_window);
    // Comparing with the copy also rules out a replacement window.
    EXPECT_TRUE(*second->connection.messages_window == kept);
}

} // namespace
