// Viewing a remote file as text and the server's verbose listing, through do_command as the
// windows give the commands: against the tests' own servers for what a person sees, and against a
// scripted object for the block boundaries and the stall no real server can be made to give.
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/QuickLookCache.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

// Each item carries only a name; a name longer than the item's buffer is cut to fit and still ends
// in a null.
CodedFFnameList Names(const std::vector<std::string>& names) {
    CodedFFnameList list;
    for (const std::string& name : names) {
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
        list.Append(item);
    }
    return list;
}

// Every line end of text as CR, as a viewed file shows it.
std::string WithCRs(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is skipped and its LF then becomes the CR, so a pair gives one
        // line end while a lone CR stays: "a\r\nb\n" becomes "a\rb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\n' ? '\r' : text[i];
    }
    return out;
}

class SessionView : public ServerSessionTestBase {
protected:
    bool RunUntilDone(TransferWindow* w, std::chrono::milliseconds limit = 30s) {
        // The idle state alone does not count as done: a window that is idle with a command still
        // set in its request is waited for.
        return RunUntil([w] { return w->quarn_state == IDLE && !w->command.request.cmd; }, limit);
    }
};

// A file of 40,000 lines of UTF-8 with LF and CR LF line ends, long enough to come in many blocks.
std::string LongText() {
    // Even lines end in LF and odd ones in CR LF, about 1.3 MB in all. The two-byte ü and ß and
    // the CR LF pairs give a block boundary many places where it can cut something in two.
    std::string text;
    for (int line = 0; line < 40000; ++line)
        text += "Grüße aus Zürich, Zeile " + std::to_string(line) + (line % 2 ? "\r\n" : "\n");
    return text;
}

TEST_F(SessionView, AViewedFileFillsATextWindowTitledWithItsName) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-view");
    const std::string text = LongText();
    TestSupport::WriteWholeFile(root + "/notes.txt", text);
    // A failed ASSERT in this lambda returns from the lambda alone, not from the test.
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind kind, const Server& server) {
        std::string folder = root;
        // The SSH server has a root of its own, so the file is written there too; vsftpd serves
        // the one already in root.
        if (server.SSH()) {
            UseSSHOf(server);
            TestSupport::WriteWholeFile(server.SSH()->Root() + "/notes.txt", text);
        }
        // The fixture keeps its windows open until TearDown, so each server gets a window index of
        // its own.
        TransferWindow* w = NewWindow(kind == Kind::SFTP ? 61 : 60, server.AuthCode());
        CodedFFnameList names = Names({"notes.txt"});
        // The interface keeps the text windows of the server tried before, so the check counts
        // from here and not from zero.
        const size_t windowsBefore = mInterface->textWindows.size();
        ASSERT_EQ(Command(CMD_VIEW, w, server.Location(), &names, kViewAsTextFlag), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_EQ(mInterface->textWindows.size(), windowsBefore + 1);
        const Utilities::TextWindowRef& window = mInterface->textWindows.back();
        EXPECT_EQ(window.GetWindow().Title(), "notes.txt");
        EXPECT_TRUE(window.IsVisible());
        // The final line end is held back for text that never comes.
        std::string expected = WithCRs(text);
        // The last line, 39999, is odd and ends in CR LF, which WithCRs made one CR, so a single
        // pop_back takes off the whole line end.
        expected.pop_back();
        // Compared as a bool, so that a mismatch prints the two sizes and not two texts of over a
        // megabyte.
        EXPECT_TRUE(window.Text() == expected) << window.Text().size() << " of " << expected.size();
        EXPECT_TRUE(mInterface->errors.empty());
    });
}

TEST_F(SessionView, TheVerboseListingShowsTheServersLinesForTheFolder) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-verbose");
    TestSupport::WriteWholeFile(root + "/alpha.txt", "abc");
    TestSupport::WriteWholeFile(root + "/second file.bin", std::string(1000, 'b'));
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = NewWindow(62);
    // The refresh brings the window to idle in the folder first, so the verbose listing is asked
    // of a session already under way.
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(Command(CMD_VERBOSE_LIST, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mInterface->textWindows.size(), 1u);
    const Utilities::TextWindowRef& window = mInterface->textWindows[0];
    const std::string shown = window.Text();
    EXPECT_NE(shown.find("alpha.txt\r"), std::string::npos) << shown;
    // The size of "second file.bin", set apart by spaces: it shows that whole listing lines arrive
    // and not just names.
    EXPECT_NE(shown.find(" 1000 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("second file.bin\r"), std::string::npos) << shown;
    // The listing follows the same rule as a viewed file: its line ends show as CR and no LF is
    // left.
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    const std::string name = root.substr(root.find_last_of('/') + 1);
    EXPECT_EQ(window.GetWindow().Title(), "127.0.0.1 -- " + name + " file list");
    EXPECT_TRUE(window.IsVisible());
}

// Quick Look of one file as the window gives it: the name with its listing's date and size.
CodedFFnameList Listed(const char* name, SInt64 date, SInt64 size) {
    CodedFFnameList list = Names({name});
    CodedFFname item;
    // Takes the only item out into item, at position 1 since the list counts from one, so that it
    // can go back in with its date and size set.
    list.Remove(1, &item);
    item.ldate = date;
    item.size = size;
    list.Append(item);
    return list;
}

// What decides whether a copy is used again is the date and size in the request, not the file on
// the server. The test changes the two apart from each other to show this.
TEST_F(SessionView, AQuickLookCopyIsShownAgainWhileTheListingSaysTheFileIsUnchanged) {
    const std::string root = TestSupport::MakeTemporaryFolder("session-quicklook");
    TestSupport::WriteWholeFile(root + "/notes.txt", "first");
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = NewWindow(64);
    // Runs one Quick Look and returns the path of the copy shown. The checks are EXPECTs because
    // an ASSERT cannot stand in a lambda that returns a value.
    const auto preview = [&](SInt64 date, SInt64 size) {
        CodedFFnameList names = Listed("notes.txt", date, size);
        EXPECT_EQ(Command(CMD_VIEW, w, server.Location(), &names, kViewMediaFlag), noErr);
        EXPECT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        EXPECT_FALSE(mInterface->previews.empty());
        EXPECT_EQ(mInterface->previews.back().size(), 1u);
        return mInterface->previews.empty() || mInterface->previews.back().empty()
                   ? std::string()
                   : Utilities::FileRef(mInterface->previews.back()[0], false).GetPath();
    };

    // The size 5 is the length of "first", as 7 below is that of "changed"; the date stays 100
    // throughout, so the size alone makes the listing differ.
    const std::string first = preview(100, 5);
    EXPECT_EQ(TestSupport::ReadWholeFile(first), "first");
    EXPECT_TRUE(mInterface->textWindows.empty());
    // The server's file changed, but the listing the window shows did not: nothing is downloaded.
    TestSupport::WriteWholeFile(root + "/notes.txt", "changed");
    EXPECT_EQ(preview(100, 5), first);
    EXPECT_EQ(TestSupport::ReadWholeFile(first), "first");
    // The listing shows the new size: a new copy.
    const std::string changed = preview(100, 7);
    EXPECT_NE(changed, first);
    EXPECT_EQ(TestSupport::ReadWholeFile(changed), "changed");
    // The older copy is still counted beside the new one: a changed listing adds a copy and does
    // not replace the one before.
    EXPECT_EQ(QuickLookCacheController::Shared()->Count(), 2u);
    EXPECT_TRUE(mInterface->errors.empty());

    // At quit the copies go.
    QuickLookCacheController::Shared()->Clear();
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_NE(access(changed.c_str(), F_OK), 0);
}

class SessionViewBlocks : public ScriptedRetrieveTest {
protected:
    OSStatus View(TransferWindow* w, const std::vector<std::string>& names) {
        return Command(CMD_VIEW, w, names, kViewAsTextFlag);
    }
};

TEST_F(SessionViewBlocks, LineEndsAndCharactersCutBetweenBlocksShowOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        std::string shown;
    };
    // A CR at the end of a block must wait for the next block, which tells whether an LF completes
    // it. In the first case the CR after "ab" meets the LF of the second block and shows once; in
    // the lone CR case the first CR is followed by another and shows, and the second joins the LF,
    // giving "x\r\ry". The bytes of ü, ß and € are cut likewise. The literal "\x9F" stands apart
    // from "e" because a hex escape would take the e as a further digit.
    const std::vector<Case> cases = {
        {"CR LF split", {"ab\r", "\ncd\r\n\r", "\nef"}, "ab\rcd\r\ref"},
        {"a final CR is dropped", {"one\rtwo\r"}, "one\rtwo"},
        {"a final CR shows when text follows", {"one\r", "two"}, "one\rtwo"},
        {"LF alone", {"a\n\nb\n", "c"}, "a\r\rb\rc"},
        {"a character in two blocks",
         {"Gr\xC3", "\xBC\xC3",
          "\x9F"
          "e \xE2\x82",
          "\xAC"},
         "Grüße €"},
        {"a lone CR block", {"x", "\r", "\r", "\n", "y"}, "x\r\ry"},
        {"empty blocks", {"", "a", "", "b"}, "ab"},
    };
    int index = 63;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRetrieve::sBlocks = c.blocks;
        TransferWindow* w = NewWindow(index++);
        const size_t windowsBefore = mInterface->textWindows.size();
        ASSERT_EQ(View(w, {"notes.txt"}), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_EQ(mInterface->textWindows.size(), windowsBefore + 1);
        EXPECT_EQ(mInterface->textWindows.back().Text(), c.shown);
        EXPECT_TRUE(mInterface->textWindows.back().IsVisible());
        // Nothing held back between blocks outlives the view, not even the final CR that was
        // dropped.
        EXPECT_TRUE(w->command.view_pending.empty());
    }
}

TEST_F(SessionViewBlocks, EachNamedFileGetsItsOwnWindow) {
    // With no blocks at all the files are empty, and each must still open its window.
    ScriptedRetrieve::sBlocks = {};
    TransferWindow* w = NewWindow(80);
    ASSERT_EQ(View(w, {"a.txt", "b.txt", "c.txt"}), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mInterface->textWindows.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(mInterface->textWindows[i].GetWindow().Title(), std::string(1, char('a' + i)) + ".txt");
    // One protocol object retrieved all three, in the order in which they were named.
    EXPECT_EQ(static_cast<ScriptedRetrieve*>(w->connection.gftp)->retrieved,
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// A view not asked for as text makes a copy for the preview, as an edit does; View As Text shows
// the text window.
TEST_F(SessionViewBlocks, PreviewsTakeTheEditPathAndTextTheTextWindow) {
    // The program's types go onto a freshly reset registry, so that types registered by an earlier
    // test have no say in how these names are handled.
    ResetTypeRegistry();
    InstallFileTypeRegistry();
    struct Case {
        const char* name;
        UInt64 flags;
        bool copied;
    };
    // The flag decides and not the kind of file: notes.txt is copied when viewed as media, and
    // photo.jpg opens as text when asked for as text.
    const std::vector<Case> cases = {
        {"notes.txt", kViewAsTextFlag, false}, {"notes.txt", kViewThroughEditorFlag, true},
        {"photo.jpg", kViewMediaFlag, true},   {"notes.txt", kViewMediaFlag, true},
        {"photo.jpg", kViewAsTextFlag, false},
    };
    ScriptedRetrieve::sBlocks = {"some bytes"};
    int index = 82;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
        TransferWindow* w = NewWindow(index++);
        const size_t windowsBefore = mInterface->textWindows.size();
        ASSERT_EQ(Command(CMD_VIEW, w, {c.name}, c.flags), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(mInterface->errors.empty());
        // Each case must have exactly one of two results: one downloaded copy and no new text
        // window, or no copy and one new window.
        EXPECT_EQ(downloaded_files(w).size(), c.copied ? 1u : 0u);
        EXPECT_EQ(mInterface->textWindows.size(), windowsBefore + (c.copied ? 0 : 1));
    }
    UninstallTypeStore();
    ResetTypeRegistry();
}

TEST_F(SessionViewBlocks, AServerThatStopsSendingFailsAfterTheStallTimeOut) {
    // The preference is in seconds and the clock in ticks, 60 to the second, so the time-out of 60
    // falls 3600 ticks after the last data, at tick 8600.
    ScopedPreference<unsigned int> stall(StallTimeout, 60u);
    TestTicks ticks(5000);
    ScriptedRetrieve::sBlocks = {"some text"};
    ScriptedRetrieve::sStalls = true;
    TransferWindow* w = NewWindow(81);
    ASSERT_EQ(View(w, {"slow.txt"}), noErr);
    // Waits until the one scripted block has been handed over, so that the time measured below is
    // the silence after it and not the start of the command.
    ASSERT_TRUE(RunUntil([w] {
        return w->quarn_state == VIEW_FILE_RETRIEVING && w->connection.gftp &&
               static_cast<ScriptedRetrieve*>(w->connection.gftp)->next == 1;
    }));
    // Data last came at tick 5000; a second short of the time-out nothing has happened.
    ticks.Advance(60 * 60 - 60);
    // Polled directly, so that the window takes a step at this tick: 3540 ticks, or 59 seconds,
    // after the data.
    PollTransferWindow(w);
    EXPECT_EQ(w->quarn_state, VIEW_FILE_RETRIEVING);
    EXPECT_TRUE(mInterface->errors.empty());
    // Now exactly 3600 ticks have passed, and reaching the limit is enough to fail; it need not be
    // exceeded.
    ticks.Advance(60);
    PollTransferWindow(w);
    // The error need not be reported within the poll that finds the stall, so the loop runs until
    // the interface has one.
    ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
    EXPECT_EQ(mInterface->errors[0], DomainError(2, -30036));
    EXPECT_NE(w->quarn_state, VIEW_FILE_RETRIEVING);
}

} // namespace
