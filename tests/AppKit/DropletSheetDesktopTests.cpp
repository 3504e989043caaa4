// The droplet save sheet on a real X server (Xvfb with openbox), used with the keyboard alone: Tab
// goes down the fields (name, file type, upload format, quit check box), then to Save and Cancel;
// space ticks the check box, Return saves the droplet. Its own controls have accessible names and
// are not clipped, and the whole panel is on the screen. Screenshots at the default look, at
// QT_SCALE_FACTOR=2 and in a dark palette are kept in the build tree's test-artifacts/droplet-sheet/.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppKit/DropletSheet.h"
#include "AppKit/PopUpButton.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_DROPLET_SHEET_DESKTOP";
constexpr const char* kLook = "QUARN_DROPLET_SHEET_LOOK";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/droplet-sheet";

void Key(const std::string& key) {
    int status = -1;
    const std::string output = TestSupport::RunProgram({"xdotool", "key", key}, "", &status);
    ASSERT_EQ(status, 0) << output;
}

// Whether the widget shows all of itself: as wide and as high as it asks to be.
bool Unclipped(const QWidget* widget) {
    return widget->width() >= widget->sizeHint().width() && widget->height() >= widget->sizeHint().height();
}

TEST(DropletSheetOnTheDesktop, WorksByKeyboardAndReadsWellInEachLook) {
    if (!std::getenv(kOnDesktop))
        GTEST_SKIP() << "runs on the display of DropletSheetUnderXvfb.WorksByKeyboardAndReadsWellInEachLook";
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string look = ApplyLook(kLook);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("up -- ftp.example.com"));
    window.resize(560, 340);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
    AppKit::BeginSaveDropletSheet(&window, "ftp://ftp.example.com/pub/up/", "up", BINHEX_FORMAT);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (panel = window.findChild<QFileDialog*>("saveDropletPanel")) && panel->isActiveWindow();
        },
        20000));
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-sheet-desktop");
    panel->setDirectory(QString::fromStdString(folder));

    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    auto* type = panel->findChild<QComboBox*>("fileTypeCombo");
    auto* format = panel->findChild<AppKit::PopUpButton*>("formatPopUpButton");
    auto* quit = panel->findChild<QCheckBox*>("quitAfterUploadingCheckbox");
    auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_TRUE(name && type && format && quit && buttons);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_TRUE(save && cancel);
    EXPECT_FALSE(format->accessibleName().isEmpty());
    EXPECT_FALSE(quit->accessibleName().isEmpty());
    for (QLabel* label : panel->findChild<QWidget*>("saveDropletAccessory")->findChildren<QLabel*>()) {
        EXPECT_EQ(label->buddy(), format) << label->text().toStdString();
        EXPECT_TRUE(Unclipped(label)) << label->text().toStdString();
    }
    for (QWidget* control : std::vector<QWidget*>{format, quit, save, cancel})
        EXPECT_TRUE(Unclipped(control)) << control->objectName().toStdString();
    // The whole panel on the screen, at every scale.
    const QRect screen = panel->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(panel->frameGeometry()))
        << panel->frameGeometry().x() << "," << panel->frameGeometry().y() << " "
        << panel->frameGeometry().width() << "x" << panel->frameGeometry().height() << " on "
        << screen.width() << "x" << screen.height();
    EXPECT_EQ(format->SelectedItem()->data().toInt(), BINHEX_FORMAT) << "the window's upload format";

    // Down the fields, then the buttons, as the eye reads them.
    name->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 5000));
    for (QWidget* next : std::vector<QWidget*>{type, format, quit, save, cancel}) {
        Key("Tab");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == next; }, 5000))
            << next->objectName().toStdString() << " after Tab; the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "none");
    }
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/save-droplet-" + look + ".png"));

    // The accessory's mnemonics: Alt+U opens the format's choices (the pop-up runs a loop of its
    // own: it is seen and closed from there), Alt+Q ticks the check box and again clears it.
    bool formatsOffered = false;
    QTimer menuReader;
    menuReader.setInterval(100);
    QObject::connect(&menuReader, &QTimer::timeout, [&] {
        if (!format->Menu()->isVisible())
            return;
        formatsOffered = true;
        menuReader.stop();
        format->Menu()->close();
    });
    menuReader.start();
    Key("alt+u");
    ASSERT_TRUE(QTest::qWaitFor([&] { return formatsOffered && !format->Menu()->isVisible(); }, 20000));
    EXPECT_EQ(format->SelectedItem()->data().toInt(), BINHEX_FORMAT) << "closing the choices chose nothing";
    Key("alt+q");
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit->hasFocus() && quit->isChecked(); }, 5000));
    Key("alt+q");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !quit->isChecked(); }, 5000));
    EXPECT_EQ(quit->accessibleName().toStdString(), "Quit Quarn after uploading");
    cancel->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->hasFocus(); }, 5000));

    // The check box ticked with space, the name typed, and Return saves.
    for (int i = 0; i < 2; ++i)
        Key("shift+Tab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit->hasFocus(); }, 5000));
    Key("space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit->isChecked(); }, 5000));
    name->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 5000));
    Key("ctrl+a");
    ASSERT_TRUE(TypeText("Releases"));
    Key("Return");
    const std::string path = folder + "/Releases.desktop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TestSupport::ReadWholeFile(path).empty(); }, 20000));
    const std::string text = TestSupport::ReadWholeFile(path);
    EXPECT_NE(text.find("\nX-Quarn-UploadFormat=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-Quarn-QuitAfterUpload=1\n"), std::string::npos) << text;
}

TEST(DropletSheetUnderXvfb, WorksByKeyboardAndReadsWellInEachLook) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(kOnDesktop, kLook, "DropletSheetOnTheDesktop.WorksByKeyboardAndReadsWellInEachLook",
                      ScreenshotKept([](const std::string& look) {
                          return kArtifacts + "/save-droplet-" + look + ".png";
                      }));
}

} // namespace
