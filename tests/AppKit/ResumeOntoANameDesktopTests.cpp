// Resume of a pasted file, on a real X server (Xvfb with openbox) against the tests' vsftpd, as a
// person does it: another program (xclip, as a file manager's Copy does) owns the clipboard with a
// file whose name the window lists, Ctrl+V in the window asks what becomes of the file there, and
// Resume is clicked. Where the server's file is not the start of the pasted one, the window's alert
// says so in words, the server's file is left byte for byte as it was, and the question comes back
// without Resume; where it is the start of it (an upload cut partway), Resume completes it byte
// for byte. The outer test runs it at the default scale, at QT_SCALE_FACTOR=2 and in a dark
// palette, keeping screenshots of the refusal and of the question asked again each time in the
// build tree's test-artifacts/resume-onto-a-name/.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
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

constexpr const char* kOnDesktop = "QUARN_RESUME_ONTO_A_NAME_DESKTOP";
constexpr const char* kLook = "QUARN_RESUME_ONTO_A_NAME_LOOK"; // the screenshots' name; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/resume-onto-a-name";

class ResumeOntoANameOnTheDesktop : public PasteOntoANameDesktopTest {
protected:
    ResumeOntoANameOnTheDesktop()
        : PasteOntoANameDesktopTest(kOnDesktop,
                                    "ResumeOntoANameUnderXvfb.RefusedForAnotherFileDoneForACutOne") {}
    void SetUp() override {
        PasteOntoANameDesktopTest::SetUp();
        // The window's alerts are the program's own message boxes, answered on the screen.
        if (OnTheDisplay()) {
            AppKit::InstallAlertPresenter();
            AppKit::SetMessageBoxAnswerer({});
        }
    }
    // The box's texts are shown whole, and the box is on the screen.
    static void ExpectShownWhole(const QMessageBox& box) {
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
            const QLabel* label = box.findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name;
            EXPECT_GE(label->height(), label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                                  : label->sizeHint().height())
                << label->text().toStdString();
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        }
        const QRect screen = box.screen()->geometry();
        EXPECT_TRUE(screen.contains(QRect(box.mapToGlobal(QPoint()), box.size())));
    }
    // A click in the middle of the button, as the pointer makes it.
    static ::testing::AssertionResult Click(QAbstractButton& button) {
        if (::testing::AssertionResult placed = PlacedOnTheScreen(*button.window()); !placed)
            return placed;
        // xdotool counts the screen's pixels, Qt (scaled) its own.
        const QPoint at = (QPointF(button.mapToGlobal(QPoint(button.width() / 2, button.height() / 2))) *
                           button.devicePixelRatioF())
                              .toPoint();
        int status = -1;
        const std::string output = TestSupport::RunProgram(
            {"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"},
            "", &status);
        return status == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << output;
    }
    // The alert shown on the window other than the question; null when none comes.
    static QMessageBox* Alert(AppKit::TransferWindowController& window) {
        QMessageBox* alert = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (QMessageBox* box : window.Window()->findChildren<QMessageBox*>())
                    if (box->isVisible() && box->objectName() != "existingNamesQuestion")
                        alert = box;
                return alert && alert->isActiveWindow();
            },
            kDesktopWindowWait);
        return shown ? alert : nullptr;
    }

    static bool AnyBoxShown(AppKit::TransferWindowController& window) {
        for (QMessageBox* box : window.Window()->findChildren<QMessageBox*>())
            if (box->isVisible())
                return true;
        return false;
    }
};

TEST_F(ResumeOntoANameOnTheDesktop, RefusedForAnotherFileDoneForACutOne) {
    const std::string look = ApplyLook(kLook);
    InstallFileTypeRegistry();
    const std::string root = TestSupport::MakeTemporaryFolder("resume-name-root");
    const std::string local = TestSupport::MakeTemporaryFolder("resume-name-local");
    const std::string there = std::string(39, 'S') + "\n";
    TestSupport::WriteWholeFile(root + "/resume-test.txt", there);
    TestSupport::WriteWholeFile(local + "/resume-test.txt", std::string(99, 'L') + "\n");
    // An upload cut partway: the server holds the start of the file.
    std::string cut;
    for (int i = 0; cut.size() < 300000; ++i)
        cut += "line " + std::to_string(i) + " of the cut upload\n";
    TestSupport::WriteWholeFile(local + "/cut.txt", cut);
    TestSupport::WriteWholeFile(root + "/cut.txt", cut.substr(0, 123457));

    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::TransferWindowController* window = OpenActiveWindow(server);
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();

    // Another file of the name: Resume is refused, and told.
    QMessageBox* question = PasteAsked(window->Window(), local + "/resume-test.txt");
    ASSERT_NE(question, nullptr) << "Ctrl+V asked nothing";
    EXPECT_EQ(Titles(*question), (std::vector<std::string>{"Cancel", "Keep both", "Replace", "Resume"}));
    QPushButton* resume = question->findChild<QPushButton*>("resumeButton");
    ASSERT_NE(resume, nullptr);
    ASSERT_TRUE(Click(*resume));
    QMessageBox* refusal = Alert(*window);
    ASSERT_NE(refusal, nullptr) << "Resume of another file told nothing";
    EXPECT_EQ(refusal->text().toStdString().rfind("Quarn could not resume uploading \"resume-test.txt\"", 0),
              0u)
        << refusal->text().toStdString();
    EXPECT_NE(refusal->text().toStdString().find("the file on the server differs from this one"),
              std::string::npos)
        << refusal->text().toStdString();
    EXPECT_NE(
        refusal->informativeText().toStdString().find(
            "The file on the server is not the start of this one: resuming would join two different files."),
        std::string::npos)
        << refusal->informativeText().toStdString();
    EXPECT_EQ(Titles(*refusal), (std::vector<std::string>{"OK"}));
    ExpectShownWhole(*refusal);
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/refusal-" + look + ".png"));
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/resume-test.txt"), there)
        << "written before it was refused";

    // Once it is dismissed the question comes back, without Resume; Escape leaves the file there.
    ASSERT_TRUE(PressKeys({"Return"}));
    QMessageBox* again = Question(window->Window());
    ASSERT_NE(again, nullptr) << "the question was not asked again";
    EXPECT_EQ(Titles(*again), (std::vector<std::string>{"Cancel", "Keep both", "Replace"}));
    EXPECT_EQ(again->findChild<QPushButton*>("resumeButton"), nullptr);
    EXPECT_NE(
        again->informativeText().toStdString().find("An item named \"resume-test.txt\" is already there."),
        std::string::npos)
        << again->informativeText().toStdString();
    ExpectShownWhole(*again);
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/asked-again-" + look + ".png"));
    ASSERT_TRUE(PressKeys({"Escape"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w) && !AnyBoxShown(*window); }, kDesktopWindowWait))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/resume-test.txt"), there);
    EXPECT_EQ(TestSupport::FolderEntries(root), (std::vector<std::string>{"cut.txt", "resume-test.txt"}));

    // The start of the file: Resume completes it, telling nothing.
    question = PasteAsked(window->Window(), local + "/cut.txt");
    ASSERT_NE(question, nullptr) << "Ctrl+V asked nothing";
    resume = question->findChild<QPushButton*>("resumeButton");
    ASSERT_NE(resume, nullptr);
    ASSERT_TRUE(Click(*resume));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Idle(w) && TestSupport::ReadWholeFile(root + "/cut.txt").size() == cut.size(); },
        kDesktopWindowWait))
        << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/cut.txt") == cut) << "the resumed file differs";
    EXPECT_EQ(TestSupport::FolderEntries(root), (std::vector<std::string>{"cut.txt", "resume-test.txt"}));
    EXPECT_FALSE(AnyBoxShown(*window));
    SetSessionInterface(mInterface);
}

TEST(ResumeOntoANameUnderXvfb, RefusedForAnotherFileDoneForACutOne) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsInEachLook(
        kOnDesktop, kLook, "ResumeOntoANameOnTheDesktop.RefusedForAnotherFileDoneForACutOne",
        {"xdotool", "xclip", "xwininfo"}, 1, [](const std::string& look) {
            for (const char* shot : {"refusal-", "asked-again-"})
                EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/" + shot + look + ".png").size(), 1000u)
                    << shot << look;
        });
}

} // namespace
