// The Preferences window on a real X server (Xvfb with openbox), as a person uses it: every pane is
// shown in turn and kept as a screenshot, with no text cut short; then, against the tests'
// vsftpd, passive mode turned off makes the next listing open its data connection with PORT (the
// transcript says so), and a download folder chosen in the folder chooser receives the next
// download. The outer test runs it three times: at the default scale, at QT_SCALE_FACTOR=2 and in a
// dark palette, keeping the screenshots in the build tree's test-artifacts/preferences-desktop/.
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/PopUpButton.h"
#include "AppKit/PreferencesWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_PREFERENCES_DESKTOP";
constexpr const char* kLook = "QUARN_PREFERENCES_LOOK"; // the screenshots' suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/preferences-desktop";

using AppKit::PreferencesWindowController;

class PreferencesOnTheDesktop : public DesktopTransferWindowTest {
protected:
    PreferencesOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "PreferencesUnderXvfb.PanesAndEngine") {}

    template <typename W> static W& Child(const char* name) {
        W* widget = PreferencesWindowController::Instance()->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }
    // A click in the middle of the left part, where the box or the text is.
    static void Click(QWidget& widget) {
        QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(8, widget.height() / 2));
    }
};

TEST_F(PreferencesOnTheDesktop, ThePanesReadWellAndTheEngineFollowsThem) {
    const std::string look = ApplyLook(kLook);
    AppKit::ShowPreferencesWindow();
    PreferencesWindowController* window = PreferencesWindowController::Instance();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kDesktopWindowWait));
    QTabWidget& tabs = Child<QTabWidget>("tabView");
    ASSERT_EQ(tabs.count(), 8);
    const std::vector<std::string> titles = {"General", "Download", "Upload", "WebView",
                                             "Proxy",   "Security", "Misc",   "Obscure"};
    for (int pane = 0; pane < tabs.count(); ++pane) {
        SCOPED_TRACE(titles[pane]);
        EXPECT_EQ(tabs.tabText(pane).toStdString(), titles[pane]);
        tabs.setCurrentIndex(pane);
        QWidget* page = tabs.widget(pane);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }, kDesktopWindowWait));
        // The window is fitted to the pane (the window manager resizes it in its own time).
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == window->sizeHint().height(); },
                                    kDesktopWindowWait))
            << window->height() << " " << window->sizeHint().height();
        // No text is cut short, and every control is inside the window.
        const QRect inside = window->rect();
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) {
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width())
                    << widget->objectName().toStdString();
                const QRect at(widget->mapTo(window, QPoint()), widget->size());
                EXPECT_TRUE(inside.contains(at)) << widget->objectName().toStdString();
            }
        }
        ASSERT_TRUE(window->grab().save(
            QString::fromStdString(kArtifacts + "/pane-" + std::to_string(pane + 1) + "-" + look + ".png")));
    }
    if (look != "default") {
        window->close();
        return;
    }

    // Passive mode off, on the General pane.
    tabs.setCurrentIndex(0);
    QAbstractButton& passive = Child<QAbstractButton>("usePassiveModeTransfersCheckbox");
    ASSERT_TRUE(passive.isChecked());
    Click(passive);
    ASSERT_FALSE(PreferPassiveMode.Get());

    // Another download folder, chosen in the chooser that Other… opens.
    tabs.setCurrentIndex(1);
    const std::string downloads = TestSupport::MakeTemporaryFolder("preferences-downloads");
    AppKit::PopUpButton& folders = Child<AppKit::PopUpButton>("saveDownloadedFilesToPopUpButton");
    for (QAction* item : folders.Menu()->actions())
        if (item->text() == QStringLiteral("Other…"))
            item->trigger();
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            chooser = window->findChild<QFileDialog*>();
            return chooser && chooser->isVisible();
        },
        kDesktopWindowWait));
    chooser->setDirectory(QString::fromStdString(downloads));
    chooser->selectFile(QString::fromStdString(downloads));
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const boost::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
            return folder && folder->GetPath() == downloads;
        },
        kDesktopWindowWait));
    ASSERT_TRUE(window->grab().save(QString::fromStdString(kArtifacts + "/download-folder-chosen.png")));

    // Escape closes the window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, kDesktopWindowWait));
    int status = -1;
    const std::string typed =
        TestSupport::RunProgram({"xdotool", "key", "--clearmodifiers", "Escape"}, "", &status);
    ASSERT_EQ(status, 0) << typed;
    ASSERT_TRUE(QTest::qWaitFor([] { return PreferencesWindowController::Instance() == nullptr; },
                                kDesktopWindowWait));

    const std::string root = TestSupport::MakeTemporaryFolder("preferences-desktop-root");
    TestSupport::WriteWholeFile(root + "/fetch-me.txt", "fetched where the preferences say\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    AppKit::TransferWindowController* transfer = nullptr;
    const std::string said = TranscriptOf(
        [&] { transfer = OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/"); });
    ASSERT_NE(transfer, nullptr);
    EXPECT_TRUE(said.find("PORT ") != std::string::npos || said.find("EPRT ") != std::string::npos) << said;
    // No passive data connection was asked for (vsftpd's own replies name PASV and EPSV).
    EXPECT_EQ(said.find("Entering Passive Mode"), std::string::npos) << said;
    EXPECT_EQ(said.find("Entering Extended Passive Mode"), std::string::npos) << said;

    TransferWindow* w = transfer->Record();
    SelectRow(*transfer, "fetch-me.txt");
    QAction* get = MenuBarAction(*transfer, "twaGet");
    ASSERT_NE(get, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return get->isEnabled(); }, kDesktopWindowWait));
    get->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(w) && TestSupport::ReadWholeFile(downloads + "/fetch-me.txt") ==
                                  "fetched where the preferences say\n";
        },
        kDesktopWindowWait))
        << TestSupport::FolderEntries(downloads).size();
}

TEST(PreferencesUnderXvfb, PanesAndEngine) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(kOnDesktop, kLook, "PreferencesOnTheDesktop.ThePanesReadWellAndTheEngineFollowsThem",
                      [](const std::string& look) {
                          for (int pane = 1; pane <= 8; ++pane)
                              EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/pane-" +
                                                                   std::to_string(pane) + "-" + look + ".png")
                                            .size(),
                                        1000u);
                      });
}

} // namespace
