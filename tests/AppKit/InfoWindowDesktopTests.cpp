// Get Info and Send FTP Commands on a real X server (Xvfb with openbox) against the tests' proftpd,
// by keyboard: Ctrl+I on a file shows its window; 755 typed into the permissions field and Return
// give the file 0755 on the server; Escape closes the window; Ctrl+I on a file just uploaded shows
// its owner and permissions as the server lists them; Ctrl+I on two files shows their
// mixed bits; on a folder, Calculate (Space) counts its tree; the Send FTP Commands sheet opens in
// its command field, where Return starts a second line, and Tab and Return send both SITE CHMOD
// lines; over FTP with TLS (vsftpd), Where shows an "ftps://" URL. Every control has
// an accessible name and none is narrower than its text. The outer test runs it at the default scale, at
// QT_SCALE_FACTOR=2 and in a dark palette, keeping screenshots of the file, the selection, the folder and the
// sheet each time in the build tree's test-artifacts/info-window-desktop/.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/InfoWindowController.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/SendFTPCommandWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::InfoWindowController;
using AppKit::TransferWindowCommand;

constexpr const char* kOnDesktop = "QUARN_INFO_WINDOW_DESKTOP";
constexpr const char* kLook = "QUARN_INFO_WINDOW_LOOK"; // the screenshots' suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/info-window-desktop";

class InfoWindowOnTheDesktop : public DesktopTransferWindowTest {
protected:
    InfoWindowOnTheDesktop() : DesktopTransferWindowTest(kOnDesktop, "InfoWindowUnderXvfb.ByKeyboard") {}

    static void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(PressKeys(keys)); }
    static void Type(const std::string& text) { ASSERT_TRUE(TypeText(text)); }
    static void Keep(const std::string& name, const std::string& look) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name + "-" + look + ".png")) << name;
    }
    // Every control of the window has an accessible name, and no label or button is narrower than
    // its text needs.
    static void ExpectReadable(QWidget* window) {
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            const std::string name = widget->objectName().toStdString();
            if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                qobject_cast<QComboBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget)) {
                EXPECT_FALSE(widget->accessibleName().isEmpty()) << name;
            }
            auto* label = qobject_cast<QLabel*>(widget);
            if ((label && !label->wordWrap() && !label->text().isEmpty()) ||
                qobject_cast<QAbstractButton*>(widget)) {
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << name;
            }
        }
    }
    // Ctrl+I on the names: the information window that shows them, active.
    InfoWindowController* GetInfo(AppKit::TransferWindowController& window,
                                  const std::vector<std::string>& names) {
        std::set<int> indexes;
        for (const std::string& name : names)
            indexes.insert(window.Record()->location.file_list->Find(name.c_str(), true) - 1);
        window.Window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.Window(), kDesktopWindowWait));
        window.SelectCodedNamesAtIndexes(indexes, false);
        window.FileListTableView()->setFocus();
        window.Actions().Validate();
        Keys({"ctrl+i"});
        const std::string title =
            names.size() == 1 ? names[0] + " Info" : std::to_string(names.size()) + " items";
        InfoWindowController* shown = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (InfoWindowController* info : InfoWindowController::Controllers())
                    if (info->Window() && info->Window()->isActiveWindow() &&
                        AppKit::ShownWindowTitle(*info->Window()).toStdString() == title)
                        shown = info;
                return shown != nullptr;
            },
            kDesktopWindowWait))
            << title;
        return shown;
    }
    unsigned Mode(const std::string& name) const {
        struct stat st = {};
        EXPECT_EQ(stat((mRoot + "/" + name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }

    std::string mRoot;
};

TEST_F(InfoWindowOnTheDesktop, ByKeyboard) {
    const std::string look = ApplyLook(kLook);
    const ScopedPreference<bool> ownership(InfoWindowOwnershipPaneOpen, true);
    const ScopedPreference<bool> transfer(InfoWindowTransferPaneOpen, true);
    InstallFileTypeRegistry();
    mRoot = TestSupport::MakeTemporaryFolder("info-desktop-root");
    TestSupport::WriteWholeFile(mRoot + "/script.sh", "#!/bin/sh\necho hello\n");
    TestSupport::WriteWholeFile(mRoot + "/a.txt", std::string(1500, 'a'));
    TestSupport::WriteWholeFile(mRoot + "/b.txt", std::string(2500, 'b'));
    ASSERT_EQ(chmod((mRoot + "/script.sh").c_str(), 0644), 0);
    ASSERT_EQ(chmod((mRoot + "/a.txt").c_str(), 0646), 0);
    ASSERT_EQ(chmod((mRoot + "/b.txt").c_str(), 0644), 0);
    ASSERT_EQ(system(("mkdir -p '" + mRoot + "/site/images'").c_str()), 0);
    TestSupport::WriteWholeFile(mRoot + "/site/index.html", std::string(4000, 'h'));
    TestSupport::WriteWholeFile(mRoot + "/site/images/logo.png", std::string(12000, 'p'));

    const Server server(Kind::Proftpd, mRoot);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::InstallAlertPresenter();
    AppKit::TransferWindowController* window = OpenWindow(server.Location(true)->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets));
    ASSERT_NE(window, nullptr);

    // A file: its facts; 755 typed and Return make it 0755 on the server; Escape closes.
    InfoWindowController* file = GetInfo(*window, {"script.sh"});
    ASSERT_NE(file, nullptr);
    ExpectReadable(file->Window());
    EXPECT_EQ(file->Window()->findChild<QLabel*>("locationTextField")->text().toStdString(),
              "ftp://" + server.User() + ":@127.0.0.1:" + std::to_string(server.Port()) + "/");
    Keep("file", look);
    auto* field = file->Window()->findChild<QLineEdit*>("unixEquivalentTextField");
    field->setFocus();
    field->selectAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kDesktopWindowWait));
    Type("755");
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->text() == "755"; }, kDesktopWindowWait))
        << field->text().toStdString();
    EXPECT_EQ(file->Window()->findChild<QCheckBox*>("ownerExecuteCheckbox")->checkState(), Qt::Checked);
    Keys({"Return"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Mode("script.sh") == 0755u && !file->Busy(); }, kDesktopWindowWait))
        << GetTranscriptWindow().Text();
    Keys({"Escape"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return InfoWindowController::Controllers().empty(); }, kDesktopWindowWait));

    // A file just uploaded: its window shows the Ownership & Permissions pane with what the
    // server's listing says of it, as for the files the listing brought.
    const std::string local = TestSupport::MakeTemporaryFolder("info-desktop-local") + "/uploaded.sh";
    TestSupport::WriteWholeFile(local, "#!/bin/sh\necho uploaded\n");
    ASSERT_EQ(chmod(local.c_str(), 0755), 0);
    UploadLocalItemsToTransferWindow(window->Record(), "", false, {Utilities::FileRef(local, false)}, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(window->Record()) &&
                   window->Record()->location.file_list->Find("uploaded.sh", true) > 0;
        },
        kDesktopWindowWait))
        << GetTranscriptWindow().Text();
    InfoWindowController* uploaded = GetInfo(*window, {"uploaded.sh"});
    ASSERT_NE(uploaded, nullptr);
    EXPECT_TRUE(uploaded->Window()->findChild<QWidget*>("ownershipSectionContentView")->isVisible());
    char octal[8] = {};
    std::snprintf(octal, sizeof octal, "%03o", Mode("uploaded.sh"));
    EXPECT_EQ(uploaded->Window()->findChild<QLineEdit*>("unixEquivalentTextField")->text().toStdString(),
              octal);
    EXPECT_NE(uploaded->Window()->findChild<QLabel*>("ownerTextField")->text(), QStringLiteral("unknown"));
    ExpectReadable(uploaded->Window());
    Keep("uploaded", look);
    Keys({"Escape"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return InfoWindowController::Controllers().empty(); }, kDesktopWindowWait));

    // Two files: their mixed bit.
    InfoWindowController* several = GetInfo(*window, {"a.txt", "b.txt"});
    ASSERT_NE(several, nullptr);
    EXPECT_EQ(several->Window()->findChild<QCheckBox*>("othersWriteCheckbox")->checkState(),
              Qt::PartiallyChecked);
    ExpectReadable(several->Window());
    Keep("selection", look);
    Keys({"Escape"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return InfoWindowController::Controllers().empty(); }, kDesktopWindowWait));

    // A folder: Space on Calculate counts its tree.
    InfoWindowController* folder = GetInfo(*window, {"site"});
    ASSERT_NE(folder, nullptr);
    auto* calculate = folder->Window()->findChild<QPushButton*>("calculateButton");
    ASSERT_TRUE(calculate->isVisible());
    calculate->setFocus();
    Keys({"space"});
    auto* size = folder->Window()->findChild<QLabel*>("sizeTextField");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !calculate->isVisible() && !folder->Busy(); }, kDesktopWindowWait));
    EXPECT_NE(size->text().toStdString().find("across 2 files and 2 folders"), std::string::npos)
        << size->text().toStdString();
    ExpectReadable(folder->Window());
    Keep("folder", look);
    Keys({"Escape"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return InfoWindowController::Controllers().empty(); }, kDesktopWindowWait));

    // Send FTP Commands: the sheet opens with the focus in the commands; Return starts the next
    // line, the sheet staying open; the typed commands go with Return once the field is left.
    window->Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));
    window->Actions().Validate();
    window->Actions().Action(TransferWindowCommand::SendFTPCommands)->trigger();
    auto* sheet = ShownChild<AppKit::SendFTPCommandWindowController>(window->Window(), "SendFTPCommandSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, kDesktopWindowWait));
    auto* commands = sheet->findChild<QPlainTextEdit*>("otherTextField");
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands->hasFocus(); }, kDesktopWindowWait));
    Type("SITE CHMOD 600 b.txt");
    Keys({"Return"});
    Type("SITE CHMOD 604 a.txt");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return commands->toPlainText() == "SITE CHMOD 600 b.txt\nSITE CHMOD 604 a.txt"; },
        kDesktopWindowWait))
        << commands->toPlainText().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(Mode("b.txt"), 0644u) << "nothing is sent before Send";
    ExpectReadable(sheet);
    Keep("send-ftp-commands", look);
    Keys({"Tab"});
    Keys({"Return"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Mode("b.txt") == 0600u && Mode("a.txt") == 0604u; }, kDesktopWindowWait))
        << GetTranscriptWindow().Text();

    // Over FTP with TLS, Where's URL is an "ftps://" one.
    const Server secure(Kind::VsftpdExplicitTLS13, mRoot);
    if (!Runs(secure, Kind::VsftpdExplicitTLS13))
        return;
    AppKit::TransferWindowController* tls = OpenWindow(secure.Location(true)->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets));
    ASSERT_NE(tls, nullptr);
    InfoWindowController* where = GetInfo(*tls, {"a.txt"});
    ASSERT_NE(where, nullptr);
    const std::string user = secure.User().empty() ? "" : secure.User() + ":@";
    EXPECT_EQ(where->Window()->findChild<QLabel*>("locationTextField")->text().toStdString(),
              "ftps://" + user + "127.0.0.1:" + std::to_string(secure.Port()) + "/");
    ExpectReadable(where->Window());
    Keep("where-tls", look);
    Keys({"Escape"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return InfoWindowController::Controllers().empty(); }, kDesktopWindowWait));
}

TEST(InfoWindowUnderXvfb, ByKeyboard) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(kOnDesktop, kLook, "InfoWindowOnTheDesktop.ByKeyboard", [](const std::string& look) {
        for (const char* shot : {"file", "uploaded", "selection", "folder", "send-ftp-commands"})
            EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/" + shot + "-" + look + ".png").size(), 1000u)
                << shot;
    });
}

} // namespace
