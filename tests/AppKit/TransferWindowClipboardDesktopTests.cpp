// The transfer window's Copy and Paste through a real X server's clipboard (Xvfb), with another
// program (xclip) on the other side: what Quarn copies is read by xclip as records and as text
// without the password; files that xclip owns on the clipboard are listed and uploaded once
// confirmed; records that xclip owns ask before anything runs.
//
// The outer test starts the display and runs this program again on it, with only the inner tests.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

#include "AppKit/QtSessionInterface.h"
#include "AppKit/RemoteItemPasteboard.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

// The fixture looks only at whether this variable is set, not at its value. Without it the inner
// tests skip, so an ordinary run of the program needs no display for them.
constexpr const char* kOnDesktop = "QUARN_TRANSFER_WINDOW_CLIPBOARD_DESKTOP";

CodedFFname Entry(const std::string& name) {
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = kCodedFile;
    entry.size = 10;
    return entry;
}

class TransferWindowClipboardOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kOnDesktop))
            GTEST_SKIP()
                << "runs on the display of TransferWindowClipboardUnderXvfb.CopiesAndPastesWithOtherPrograms";
        SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
        // Stands in for the real command routine: it notes the command code and the path of each
        // file, reports success and starts no transfer. The tests judge a paste by these two
        // lists.
        SetDropCommandRoutine([this](const CommandRequest& request, const char*, TransferWindow** out) {
            commands.push_back(request.cmd);
            const Handle files = request.files;
            // The handle holds FSRef records packed end to end. The loop stops once less than a
            // whole record is left, so two records give two passes, and a null handle gives none.
            for (Size at = 0; files && at + Size(sizeof(FSRef)) <= GetHandleSize(files); at += sizeof(FSRef))
                uploaded.push_back(
                    Utilities::FileRef(*reinterpret_cast<const FSRef*>(*files + at), false).GetPath());
            if (out)
                *out = request.window;
            return OSStatus(noErr);
        });
        mRecord = OpenHeadlessTransferWindow(160, {Entry("a.txt"), Entry("b.txt")});
        auto controller = std::make_unique<AppKit::TransferWindowController>();
        controller->SetTw(mRecord);
        controller->SetTwSerial(mRecord->serial);
        // The annex takes ownership of the controller just below, so the fixture keeps a plain
        // pointer for the tests to use.
        mWindow = controller.get();
        mRecord->mAnnex->controller = std::move(controller);
        mWindow->ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWindow->Window(), kDesktopWindowWait));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp has skipped. Nothing was opened then and
        // mRecord is still null, so there is nothing to undo.
        if (!std::getenv(kOnDesktop))
            return;
        for (const std::unique_ptr<QProcess>& process : mOwners) {
            process->kill();
            process->waitForFinished(5000);
        }
        // The routine captures this fixture, so it must be gone before the fixture is destroyed.
        SetDropCommandRoutine(nullptr);
        CloseHeadlessTransferWindow(mRecord);
        SetSessionInterface(nullptr);
    }

    // What xclip reads from the clipboard for the target, the event loop serving Quarn's side.
    static QByteArray ReadWithXclip(const char* target) {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the bytes.
        EXPECT_TRUE(xclip.waitForStarted(5000));
        // xclip gets its data from this process, which answers through its own event loop. A
        // blocking waitForFinished would leave both sides waiting for each other.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, kDesktopWindowWait));
        return xclip.readAllStandardOutput();
    }
    // xclip owns the clipboard with the bytes for the target, until the test ends.
    void OwnWithXclip(const char* target, const QByteArray& bytes) {
        auto xclip = std::make_unique<QProcess>();
        // With -quiet xclip stays in the foreground instead of forking, so the QProcess remains
        // the clipboard's owner and TearDown can kill it.
        xclip->start("xclip", {"-i", "-quiet", "-selection", "clipboard", "-t", target});
        ASSERT_TRUE(xclip->waitForStarted(5000));
        xclip->write(bytes);
        // xclip reads its input to the end before it offers the data, so the channel has to be
        // closed.
        xclip->closeWriteChannel();
        // Stored before the wait below, so that TearDown ends the process even if that wait fails.
        mOwners.push_back(std::move(xclip));
        // The clipboard changes hands asynchronously. Pasting before the target shows up could
        // still see the earlier contents.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::clipboard()->mimeData()->formats().contains(target); },
                            kDesktopWindowWait));
    }

    TransferWindow* mRecord = nullptr;
    AppKit::TransferWindowController* mWindow = nullptr;
    std::vector<std::unique_ptr<QProcess>> mOwners;
    std::vector<int> commands;
    std::vector<std::string> uploaded;
};

TEST_F(TransferWindowClipboardOnTheDesktop, CopiedRowsReachOtherProgramsWithoutThePassword) {
    // Item numbers are one less than what Find returns: a result of 1 becomes item 0. The set
    // keeps them in ascending order.
    std::set<int> items = {mRecord->location.file_list->Find("a.txt", true) - 1,
                           mRecord->location.file_list->Find("b.txt", true) - 1};
    mWindow->PerformWindowCommand(AppKit::TransferWindowCommand::Copy, items);
    const QByteArray records = ReadWithXclip(AppKit::kShortcutMimeType);
    std::vector<std::string> names;
    // A record that yields no shortcut appears as "(null)" in the comparison instead of crashing
    // the test.
    for (const ShortcutPtr& shortcut : AppKit::ShortcutsForRecords(records))
        names.push_back(shortcut ? shortcut->AccessSpec()->GetLocation()->GetName() : "(null)");
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_FALSE(records.contains("s3cret"));
    const QByteArray text = ReadWithXclip("UTF8_STRING");
    // %2F is the encoded slash that makes the FTP path absolute, here /home/u/pub. The match
    // begins at the @, so it leaves the user part unchecked.
    EXPECT_TRUE(text.contains("@ftp.example.org/%2Fhome/u/pub/a.txt\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret"));
}

TEST_F(TransferWindowClipboardOnTheDesktop, FilesAnotherProgramCopiedAreConfirmedAndUploaded) {
    const std::string folder = TestSupport::MakeTemporaryFolder("clipboard");
    TestSupport::WriteWholeFile(folder + "/y.txt", "y");
    TestSupport::WriteWholeFile(folder + "/z.txt", "z");
    OwnWithXclip("text/uri-list",
                 QByteArray::fromStdString("file://" + folder + "/y.txt\r\nfile://" + folder + "/z.txt\r\n"));
    MessageBoxRecorder boxes;
    boxes.answers = {0};
    mWindow->PerformWindowCommand(AppKit::TransferWindowCommand::Paste, {});
    // Runs the event loop until the command arrives, so the test doesn't depend on Paste finishing
    // its work before it returns.
    QTRY_COMPARE(commands.size(), 1u);
    ASSERT_EQ(boxes.seen.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(boxes.seen[0].text.rfind("Upload these 2 items to ", 0), 0u) << boxes.seen[0].text;
    EXPECT_EQ(commands[0], CMD_PUT);
    // The comparison depends on order: the clipboard lists y.txt first, while the command receives
    // z.txt first.
    EXPECT_EQ(uploaded, (std::vector<std::string>{folder + "/z.txt", folder + "/y.txt"}));
}

TEST_F(TransferWindowClipboardOnTheDesktop, RecordsAnotherProgramCopiedAskBeforeTheyRun) {
    const RemoteItemSpecPtr spec = boost::make_shared<RemoteItemSpec>(
        "ftp://v@other.example.com/dir/x.txt", Utilities::TextEncodingList(Utilities::encodingUTF8),
        SecurityOptionsOptionalPtr(), std::vector<const IProtocol*>());
    const ShortcutPtr item = boost::make_shared<Shortcut>(
        boost::make_shared<ItemAccessSpec>(spec, SessionOptions()), NewShortcutID());
    OwnWithXclip(AppKit::kShortcutMimeType, AppKit::ShortcutRecords({item}));
    MessageBoxRecorder boxes;
    boxes.answers = {1}; // Cancel
    mWindow->PerformWindowCommand(AppKit::TransferWindowCommand::Paste, {});
    QTRY_COMPARE(boxes.seen.size(), 1u);
    EXPECT_NE(boxes.seen[0].text.find("Transfer this item from ftp://v@other.example.com"), std::string::npos)
        << boxes.seen[0].text;
    EXPECT_EQ(boxes.seen[0].informative, "ftp://v@other.example.com/dir/x.txt");
    // There is no event to wait for when nothing should happen, so the loop runs a little longer
    // to let a late command show itself.
    QTest::qWait(50);
    EXPECT_TRUE(commands.empty());
}

TEST(TransferWindowClipboardUnderXvfb, CopiesAndPastesWithOtherPrograms) {
    // The filter matches the fixture's tests but not this one, so the inner run doesn't start
    // another display. It must follow any renaming of the fixture.
    RunTestsOnADisplay(kOnDesktop, "TransferWindowClipboardOnTheDesktop.*", {"xclip"}, 3);
}

} // namespace
