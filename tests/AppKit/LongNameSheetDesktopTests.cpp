// The long-name sheet on a real X server (Xvfb with openbox), connected to the tests' vsftpd, used
// with the keyboard alone: New Folder's sheet takes a long name typed into it and Return makes the
// folder on the server; a name with a "/" is refused with a sheet that says why, the sheet staying
// open on it, and no MKD goes out; Escape on the sheet made again makes nothing. Screenshots of the
// sheet and of the refusal, at the default look, at QT_SCALE_FACTOR=2 and in a dark palette, are kept
// in the build tree's test-artifacts/long-name-sheet/.
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowActions.h"
#include "AppKit/TransferWindowController.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/AppKit/TypedNameCases.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::TransferWindowCommand;

constexpr const char* kOnDesktop = "QUARN_LONG_NAME_DESKTOP";
constexpr const char* kLook = "QUARN_LONG_NAME_LOOK"; // the screenshot's suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/long-name-sheet";

class LongNameSheetOnTheDesktop : public DesktopTransferWindowTest {
protected:
    LongNameSheetOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "LongNameSheetUnderXvfb.TakesALongNameByKeyboard") {}

    static void Xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        int status = -1;
        const std::string output = TestSupport::RunProgram(command, "", &status);
        ASSERT_EQ(status, 0) << output;
    }
};

TEST_F(LongNameSheetOnTheDesktop, TakesALongNameByKeyboard) {
    const std::string look = ApplyLook(kLook);
    const std::string root = TestSupport::MakeTemporaryFolder("long-name-root");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::InstallAlertPresenter();
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();
    window->Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));

    // A name longer than the field is wide, typed; OK is enabled once there is one.
    const std::string name =
        "Quarterly reports of the northern region, drafts and final versions, 2026 edition";
    window->Actions().Trigger(TransferWindowCommand::NewFolder);
    QWidget* sheet = ShownChild<QWidget>(window->Window(), "EnterLongNameSheet");
    ASSERT_NE(sheet, nullptr);
    auto* field = sheet->findChild<QLineEdit*>("nameTextField");
    auto* ok = sheet->findChild<QPushButton*>("okButton");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kDesktopWindowWait));
    EXPECT_FALSE(ok->isEnabled());
    Xdotool({"type", "--delay", "5", name});
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text().toStdString() == name; }, kDesktopWindowWait))
        << field->text().toStdString();
    EXPECT_TRUE(ok->isEnabled());
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/new-folder-" + look + ".png"));
    Xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(w) && w->location.file_list && w->location.file_list->Find(name.c_str(), true) > 0;
        },
        kDesktopWindowWait))
        << GetTranscriptWindow().Text();
    struct stat made {};
    EXPECT_EQ(stat((root + "/" + name).c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));

    // A name with a "/": Return is refused with the reason, the sheet stays on the name, and no MKD
    // goes out. Escape then cancels: nothing more is made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Window()->findChild<QWidget*>("EnterLongNameSheet"); },
                                kDesktopWindowWait));
    window->Actions().Trigger(TransferWindowCommand::NewFolder);
    sheet = ShownChild<QWidget>(window->Window(), "EnterLongNameSheet");
    ASSERT_NE(sheet, nullptr);
    field = sheet->findChild<QLineEdit*>("nameTextField");
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kDesktopWindowWait));
    const size_t sent = GetTranscriptWindow().Text().size();
    Xdotool({"type", "--delay", "5", "bad/name"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == "bad/name"; }, kDesktopWindowWait));
    MessageBoxRecorder boxes;
    boxes.whileOpen = [&](QMessageBox&) {
        EXPECT_TRUE(KeepSettledScreenshot(kArtifacts + "/new-folder-refused-" + look + ".png"));
    };
    Xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, kDesktopWindowWait));
    EXPECT_EQ(boxes.seen[0].text, kSlashRefusal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && field->hasFocus(); }, kDesktopWindowWait));
    EXPECT_EQ(field->text().toStdString(), "bad/name");
    field->selectAll();
    Xdotool({"type", "--delay", "5", "not made"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == "not made"; }, kDesktopWindowWait));
    Xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* shown = window->Window()->findChild<QWidget*>("EnterLongNameSheet");
            return !shown || !shown->isVisible();
        },
        kDesktopWindowWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait));
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{name});
    EXPECT_EQ(GetTranscriptWindow().Text().find("MKD", sent), std::string::npos);
    SetSessionInterface(mInterface);
}

TEST(LongNameSheetUnderXvfb, TakesALongNameByKeyboard) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(
        kOnDesktop, kLook, "LongNameSheetOnTheDesktop.TakesALongNameByKeyboard", [](const std::string& look) {
            for (const char* shot : {"/new-folder-", "/new-folder-refused-"})
                EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + shot + look + ".png").size(), 1000u);
        });
}

} // namespace
