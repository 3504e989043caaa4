// The connect sheet on a real X server (Xvfb with openbox), filled as a person fills it for a server
// whose password the keyring holds: the host, the user name and the port typed, the keyring fills the
// password field and ticks "Add to keychain"; a click back into the field selects the hidden text,
// so the password typed there replaces it, and Return connects to the tests' proftpd with it.
// A URL that is none, typed there and Returned, is told below the field, Connect disabled; a name that
// does not exist, typed there and Returned, is told in words on the window's error sheet, and OK gives
// the sheet again. Screenshots of the filled sheet, of the sheet telling the URL and of the error, at
// the default look, at QT_SCALE_FACTOR=2 and in a dark palette, are kept in the build tree's
// test-artifacts/connect-sheet/ and test-artifacts/connect-error/.
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/ConnectWindowController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Keychain.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_CONNECT_SHEET_DESKTOP";
constexpr const char* kLook = "QUARN_CONNECT_SHEET_LOOK"; // the screenshot's suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/connect-sheet";
const std::string kErrorArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/connect-error";

class ConnectSheetOnTheDesktop : public DesktopTransferWindowTest {
protected:
    ConnectSheetOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop,
                                    "ConnectSheetUnderXvfb.TheKeyringFillsThePasswordAndAClickSelectsIt") {}

    // The window that shows the connect sheet; null when none does in time.
    AppKit::TransferWindowController* WindowWithTheSheet() {
        AppKit::TransferWindowController* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (int index = 0; index < kTransferWindowCount && !found; ++index) {
                    TransferWindow* w = GetTransferWindowTable() + index;
                    auto* controller =
                        TransferWindowHasWindow(w) && w->mAnnex
                            ? dynamic_cast<AppKit::TransferWindowController*>(w->mAnnex->controller.get())
                            : nullptr;
                    if (controller && controller->ConnectSheet() &&
                        controller->ConnectSheet()->isActiveWindow()) {
                        found = controller;
                        mWindows.push_back(w);
                    }
                }
                return found != nullptr;
            },
            kDesktopWindowWait);
        return shown ? found : nullptr;
    }
    // The error alert shown on the window; null when none is in time.
    static QMessageBox* ShownAlert(const QWidget* window) {
        QMessageBox* alert = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::allWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(widget);
                        box && box->isVisible() && box->window() != window)
                        alert = box;
                return alert != nullptr;
            },
            kDesktopWindowWait);
        return shown ? alert : nullptr;
    }
    static void Click(QWidget& widget) {
        // xdotool counts the screen's pixels, Qt (scaled) its own.
        const QPoint at = (QPointF(widget.mapToGlobal(QPoint(widget.width() - 6, widget.height() / 2))) *
                           widget.devicePixelRatioF())
                              .toPoint();
        const std::vector<std::string> command = {
            "xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"};
        int status = -1;
        const std::string output = TestSupport::RunProgram(command, "", &status);
        ASSERT_EQ(status, 0) << output;
    }
};

TEST_F(ConnectSheetOnTheDesktop, TheKeyringFillsThePasswordAndAClickSelectsIt) {
    const std::string look = ApplyLook(kLook);
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string root = TestSupport::MakeTemporaryFolder("connect-sheet-root");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const Server server(Kind::Proftpd, root);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // Kept by an earlier connection with "Add to keychain".
    ASSERT_TRUE(Utilities::KeychainItemRef::AddInternetPassword(
        Utilities::KeychainItemRef::DefaultKeychain(), "127.0.0.1", server.User(), "", server.Port(),
        MakeFourCharCode("ftp "), MakeFourCharCode("dflt"), server.Password(), true));
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());

    // File ▸ New Connection.
    open_new_connection_window(nullptr, boost::optional<curl>(), DomainError(), false);
    AppKit::TransferWindowController* window = WindowWithTheSheet();
    ASSERT_NE(window, nullptr);
    AppKit::ConnectWindowController* sheet = window->ConnectSheet();
    auto* password = sheet->findChild<QLineEdit*>("passwordTextField");
    auto* port = sheet->findChild<QLineEdit*>("portTextField");
    auto* add = sheet->findChild<QCheckBox*>("addToKeychainCheckbox");
    ASSERT_TRUE(password && port && add);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->findChild<QLineEdit*>("hostnameTextField")->hasFocus(); },
                                kDesktopWindowWait));
    EXPECT_FALSE(add->isChecked());

    // Host, user name, then past the password, the protocol, the keychain box and the options'
    // button (space opens the options) to the folder and the port.
    ASSERT_TRUE(TypeText("127.0.0.1"));
    ASSERT_TRUE(PressKeys({"Tab"}));
    ASSERT_TRUE(TypeText(server.User()));
    ASSERT_TRUE(PressKeys({"Tab", "Tab", "Tab", "Tab", "space"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return port->isVisible(); }, kDesktopWindowWait));
    ASSERT_TRUE(PressKeys({"Tab", "Tab"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return port->hasFocus(); }, kDesktopWindowWait));
    ASSERT_TRUE(TypeText(std::to_string(server.Port())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return port->text().toStdString() == std::to_string(server.Port()); },
                                kDesktopWindowWait));

    // Back to the password with the pointer, once the sheet has grown and settled: the port left,
    // the keyring fills it for this server.
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/port-typed-" + look + ".png"));
    Click(*password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->hasFocus(); }, kDesktopWindowWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->text().toStdString() == server.Password(); },
                                kDesktopWindowWait));
    EXPECT_TRUE(add->isChecked()) << "the box shows the password came from the keyring";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return password->selectedText() == password->text(); }, kDesktopWindowWait));
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/keyring-filled-" + look + ".png"));

    // Typed over, the field holds what was typed, and that logs in.
    ASSERT_TRUE(TypeText(server.Password()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->text().toStdString() == server.Password(); },
                                kDesktopWindowWait));
    ASSERT_TRUE(PressKeys({"Return"}));
    TransferWindow* w = window->Record();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(w) && w->location.file_list && w->location.file_list->Find("readme.txt", true) > 0;
        },
        kDesktopWindowWait))
        << GetTranscriptWindow().Text();
    SetSessionInterface(mInterface);
}

TEST_F(ConnectSheetOnTheDesktop, ANameNotFoundIsToldInWords) {
    const std::string look = ApplyLook(kLook);
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    // The program's alerts, answered by the keyboard, not by the tests' answerer.
    AppKit::InstallAlertPresenter();
    AppKit::SetMessageBoxAnswerer({});
    open_new_connection_window(nullptr, boost::optional<curl>(), DomainError(), false);
    AppKit::TransferWindowController* window = WindowWithTheSheet();
    ASSERT_NE(window, nullptr);
    auto* host = window->ConnectSheet()->findChild<QLineEdit*>("hostnameTextField");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->hasFocus(); }, kDesktopWindowWait));

    // A URL that is none: Return leaves the sheet as it is, and the line below the field says, whole,
    // why Connect is disabled.
    const std::string garbage = "ftp://ftp.example.org:99999/pub/";
    ASSERT_TRUE(TypeText(garbage));
    auto* problem = window->ConnectSheet()->findChild<QLabel*>("addressProblemLabel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->text().toStdString() == garbage; }, kDesktopWindowWait));
    EXPECT_FALSE(window->ConnectSheet()->findChild<QPushButton*>("okButton")->isEnabled());
    ASSERT_TRUE(PressKeys({"Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return problem->isVisible(); }, kDesktopWindowWait));
    EXPECT_EQ(problem->text().toStdString(),
              "Quarn can't connect to this address because the port number is invalid. Port numbers have to "
              "be between 1 and 65535, inclusive.");
    EXPECT_FALSE(problem->accessibleName().isEmpty());
    // Grown for the line, once the window manager has it at its new size.
    ASSERT_TRUE(PlacedOnTheScreen(*window->ConnectSheet()));
    ASSERT_TRUE(KeepSettledScreenshot(kErrorArtifacts + "/address-problem-" + look + ".png"));
    EXPECT_TRUE(window->ConnectSheet() && window->ConnectSheet()->isVisible());
    // Not cut: as tall as its wrapped lines and inside the sheet.
    EXPECT_GE(problem->height(), problem->heightForWidth(problem->width()));
    EXPECT_TRUE(window->ConnectSheet()->rect().contains(
        QRect(problem->mapTo(window->ConnectSheet(), QPoint(0, 0)), problem->size())));

    // A name that does not exist: told on the window once the connection tried it.
    ASSERT_TRUE(PressKeys({"ctrl+a"}));
    ASSERT_TRUE(TypeText("nosuch.invalid"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !problem->isVisible(); }, kDesktopWindowWait));
    ASSERT_TRUE(PressKeys({"Return"}));

    QMessageBox* alert = ShownAlert(window->Window());
    ASSERT_NE(alert, nullptr) << "no error was shown: " << GetTranscriptWindow().Text();
    EXPECT_EQ(
        alert->text().toStdString(),
        "An FTP connection to \"nosuch.invalid\" could not be opened because the server's name could not "
        "be found.");
    EXPECT_EQ(alert->informativeText().toStdString(),
              "Check the spelling of the name and the network connection, then try again.");
    ASSERT_TRUE(KeepSettledScreenshot(kErrorArtifacts + "/name-not-found-" + look + ".png"));

    // OK: the connect sheet again, for another name.
    ASSERT_TRUE(PressKeys({"Return"}));
    EXPECT_NE(WindowWithTheSheet(), nullptr);
    SetSessionInterface(mInterface);
}

TEST(ConnectSheetUnderXvfb, TheKeyringFillsThePasswordAndAClickSelectsIt) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(kOnDesktop, kLook,
                      "ConnectSheetOnTheDesktop.TheKeyringFillsThePasswordAndAClickSelectsIt",
                      ScreenshotKept([](const std::string& look) {
                          return kArtifacts + "/keyring-filled-" + look + ".png";
                      }));
}

TEST(ConnectSheetUnderXvfb, ANameNotFoundIsToldInWords) {
    ASSERT_EQ(std::system(("rm -rf '" + kErrorArtifacts + "' && mkdir -p '" + kErrorArtifacts + "'").c_str()),
              0);
    RunTestInEachLook(
        kOnDesktop, kLook, "ConnectSheetOnTheDesktop.ANameNotFoundIsToldInWords",
        [](const std::string& look) {
            for (const char* shot : {"address-problem", "name-not-found"})
                EXPECT_GT(
                    TestSupport::ReadWholeFile(kErrorArtifacts + "/" + shot + "-" + look + ".png").size(),
                    1000u)
                    << shot;
        });
}

} // namespace
