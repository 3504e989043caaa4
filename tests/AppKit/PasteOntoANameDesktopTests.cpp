// A paste onto a name the folder already holds, on a real X server (Xvfb with openbox) against the
// tests' vsftpd, by keyboard alone: another program (xclip, as a file manager's Copy does) owns the
// clipboard with a file whose name the window lists; Ctrl+V in the window asks what becomes of the
// file there, Return keeps both, and the server then holds its own file untouched beside the new
// one, byte for byte. The outer test runs it at the default scale, at QT_SCALE_FACTOR=2 and in a
// dark palette, keeping a screenshot of the question each time in the build tree's
// test-artifacts/paste-onto-a-name/.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowController.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_PASTE_ONTO_A_NAME_DESKTOP";
constexpr const char* kLook = "QUARN_PASTE_ONTO_A_NAME_LOOK"; // the screenshot's name; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/paste-onto-a-name";

class PasteOntoANameOnTheDesktop : public PasteOntoANameDesktopTest {
protected:
    PasteOntoANameOnTheDesktop()
        : PasteOntoANameDesktopTest(kOnDesktop, "PasteOntoANameUnderXvfb.KeepsBothByReturn") {}
};

TEST_F(PasteOntoANameOnTheDesktop, ReturnKeepsTheServersFileAndTheNewOne) {
    const std::string look = ApplyLook(kLook);
    InstallFileTypeRegistry();
    const std::string root = TestSupport::MakeTemporaryFolder("paste-name-root");
    const std::string local = TestSupport::MakeTemporaryFolder("paste-name-local");
    const std::string old = "the server's notes, which must stay\n";
    const std::string fresh = "the notes pasted from the file manager\n";
    TestSupport::WriteWholeFile(root + "/notes.txt", old);
    TestSupport::WriteWholeFile(local + "/notes.txt", fresh);

    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::TransferWindowController* window = OpenActiveWindow(server);
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();

    // The question is shown and answered by the keyboard, not by the tests' answerer.
    AppKit::SetMessageBoxAnswerer({});
    QMessageBox* question = PasteAsked(window->Window(), local + "/notes.txt");
    ASSERT_NE(question, nullptr) << "Ctrl+V asked nothing";
    EXPECT_NE(question->informativeText().toStdString().find("An item named \"notes.txt\" is already there."),
              std::string::npos)
        << question->informativeText().toStdString();
    EXPECT_NE(
        question->informativeText().toStdString().find("Keep both puts the new one up as \"notes 1.txt\"."),
        std::string::npos)
        << question->informativeText().toStdString();
    // Keep both is the default; the file goes up raw (the window's automatic format), so it may
    // resume.
    EXPECT_EQ(Titles(*question), (std::vector<std::string>{"Cancel", "Keep both", "Replace", "Resume"}));
    QPushButton* keepBoth = question->findChild<QPushButton*>("keepBothButton");
    ASSERT_NE(keepBoth, nullptr);
    EXPECT_EQ(question->defaultButton(), keepBoth);
    EXPECT_EQ(question->escapeButton(), question->findChild<QAbstractButton*>("existingNamesCancelButton"));
    const QRect screen = question->screen()->geometry();
    EXPECT_TRUE(screen.contains(QRect(question->mapToGlobal(QPoint()), question->size())));
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/paste-question-" + look + ".png"));
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/notes.txt"), old) << "replaced before the answer";

    ASSERT_TRUE(PressKeys({"Return"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(w) && TestSupport::FolderEntries(root).size() == 2 &&
                   TestSupport::ReadWholeFile(root + "/notes 1.txt") == fresh;
        },
        kDesktopWindowWait))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(TestSupport::FolderEntries(root), (std::vector<std::string>{"notes 1.txt", "notes.txt"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/notes.txt"), old);
    // The window lists both.
    EXPECT_GT(w->location.file_list->Find("notes 1.txt", true), 0);
    EXPECT_GT(w->location.file_list->Find("notes.txt", true), 0);
    SetSessionInterface(mInterface);
}

TEST(PasteOntoANameUnderXvfb, KeepsBothByReturn) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsInEachLook(
        kOnDesktop, kLook, "PasteOntoANameOnTheDesktop.ReturnKeepsTheServersFileAndTheNewOne",
        {"xdotool", "xclip"}, 1, [](const std::string& look) {
            EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/paste-question-" + look + ".png").size(),
                      1000u);
        });
}

} // namespace
