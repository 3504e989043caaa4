// The mirror window on a real X server (Xvfb with openbox), set up as a person sets it up: the
// folder panel for the local folder, the connect sheet for each server, then Mirror. Against the
// tests' vsftpd, proftpd and sshd: a local folder arrives whole; a second run after two files
// changed sends only those two; with stray deletion a file removed locally goes from the server;
// right to left brings the server's tree down; vsftpd to proftpd copies the tree; a local folder
// goes to the sshd too; an empty local folder empties its server folder only after the mirror's
// question, whose screenshot is kept. The setup saved as a document holds no password, runs from the
// application's opening of documents to the same result, and a document that asks first shows the
// same setup again in the window. A server's folder typed and pasted into its Folder field is where
// the mirror goes; with an empty one the mirror asks before anything is sent.
//
// The outer tests start the display and run this program again on it: the workflow once, and the
// window's look three times (the default, QT_SCALE_FACTOR=2, a dark palette), each time with
// screenshots of the empty window, a local-to-server and a server-to-server setup in the build
// tree's test-artifacts/mirror-window/.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/ConnectWindowController.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/MirrorWindowController.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnAppDelegate.h"
#include "Application/Documents/MirrorDocuments.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/ApplicationBundle.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_MIRROR_WINDOW_DESKTOP";
constexpr const char* kLook = "QUARN_MIRROR_WINDOW_LOOK"; // the screenshots' suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/mirror-window";

const std::vector<std::string>& kWritable = WritableVsftpdOptions();

AppKit::MirrorWindowController& Mirror() {
    return AppKit::MirrorWindowController::Shared();
}

template <typename Widget> Widget* Named(const char* name) {
    Widget* widget = Mirror().Window()->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

bool Exists(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0;
}

bool SameTree(const std::string& a, const std::string& b) {
    return std::system(("diff -r '" + a + "' '" + b + "' >&2").c_str()) == 0;
}

std::string URLText(const RemoteItemSpecPtr& location) {
    return location->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                            RemoteItemSpec::kNoBrackets);
}

std::string SideURL(const ItemAccessSpecConstPtr& side) {
    return side ? URLText(side->GetLocation()->WithoutPassword()) : std::string();
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class MirrorWindowOnTheDesktop : public DesktopTransferWindowTest {
protected:
    MirrorWindowOnTheDesktop() : DesktopTransferWindowTest(kOnDesktop, "MirrorWindowUnderXvfb.*") {}

    void TearDown() override {
        if (OnTheDisplay()) {
            if (Mirror().Window())
                Mirror().Window()->hide();
            // The windows the mirrors opened close as their user would close them.
            for (int index = 0; index < kTransferWindowCount; ++index) {
                TransferWindow* w = GetTransferWindowTable() + index;
                if (TransferWindowHasWindow(w) &&
                    std::find(mWindows.begin(), mWindows.end(), w) == mWindows.end())
                    mWindows.push_back(w);
            }
        }
        DesktopTransferWindowTest::TearDown();
    }

    static void Keep(const std::string& name) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name)) << "the screen did not settle: " << name;
    }
    static void ShowAndSettle() {
        QDialog* window = Mirror().Window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kDesktopWindowWait));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, kDesktopWindowWait));
    }
    // No label or button of the window shows less than its text needs, once its layout has run,
    // and the window fits on the screen.
    static void ExpectNothingClipped(const std::string& what) {
        const auto clipped = [] {
            std::vector<std::string> names;
            for (QWidget* widget : Mirror().Window()->findChildren<QWidget*>()) {
                if (!widget->isVisible() ||
                    (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget)) ||
                    widget->objectName().startsWith("qt_"))
                    continue;
                const QSize needed = widget->minimumSizeHint();
                if (widget->width() < needed.width() || widget->height() < needed.height())
                    names.push_back(widget->objectName().toStdString());
            }
            return names;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return clipped().empty(); }, kDesktopWindowWait))
            << what << ": " << ::testing::PrintToString(clipped());
        const QRect screen = Mirror().Window()->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(Mirror().Window()->frameGeometry()))
            << what << ": the window does not fit on the screen";
    }

    // The Local tab's folder, through the folder panel.
    void ChooseFolder(const std::string& folder) {
        Named<QPushButton>("leftChooseLocalFolderButton")->click();
        QFileDialog* panel = ShownChild<QFileDialog>(Mirror().Window(), "chooseFolderPanel");
        ASSERT_NE(panel, nullptr);
        panel->setDirectory(QString::fromStdString(folder));
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Mirror().LeftFolder() && Mirror().LeftFolder()->GetPath() == folder; },
            kDesktopWindowWait))
            << folder;
    }
    // A side's server, through the connect sheet: the URL typed into its host field, a password
    // typed and kept in the keychain when given.
    void Connect(bool left, const std::string& url, const std::string& password = std::string()) {
        Named<QPushButton>(left ? "leftChooseRemoteButton" : "rightChooseRemoteButton")->click();
        AppKit::ConnectWindowController* sheet =
            ShownChild<AppKit::ConnectWindowController>(Mirror().Window(), "ConnectWindowController");
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->IsForMirrorWindow());
        sheet->findChild<QLineEdit*>("hostnameTextField")->setText(QString::fromStdString(url));
        sheet->SeedWithURLInHostname();
        if (!password.empty()) {
            sheet->findChild<QLineEdit*>("passwordTextField")->setText(QString::fromStdString(password));
            sheet->findChild<QCheckBox*>("addToKeychainCheckbox")->setChecked(true);
        }
        Keep(std::string("connect-sheet-") + (left ? "left" : "right") + ".png");
        sheet->findChild<QPushButton*>("okButton")->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const ItemAccessSpecConstPtr side =
                    left ? Mirror().LeftAccessSpec() : Mirror().RightAccessSpec();
                return side && side->GetLocation()->GetHost() == "127.0.0.1";
            },
            kDesktopWindowWait))
            << url;
    }
    // The application's Mirror command with the local folder and the server's location chosen,
    // the windows' questions and alerts the Qt ones.
    void SetUpLocalToServer(const std::string& local, const std::string& url) {
        SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
        AppKit::InstallAlertPresenter();
        AppKit::ShowMirrorWindow(true, false);
        ShowAndSettle();
        ChooseFolder(local);
        Connect(false, url);
    }
    // Mirror, then waits until the condition holds and no window of those ports has a command.
    void MirrorUntil(const std::function<bool()>& done, const std::vector<UInt16>& ports) {
        ASSERT_TRUE(Named<QPushButton>("mirrorButton")->isEnabled());
        Named<QPushButton>("mirrorButton")->click();
        const auto resting = [&] {
            for (int index = 0; index < kTransferWindowCount; ++index) {
                TransferWindow* w = GetTransferWindowTable() + index;
                if (TransferWindowHasWindow(w) &&
                    std::find(ports.begin(), ports.end(), w->connection.port) != ports.end() &&
                    (w->command.request.cmd || (w->quarn_state != IDLE && w->quarn_state != IDLE_DISC &&
                                                w->quarn_state != NOT_CONNECTED)))
                    return false;
            }
            return true;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return resting() && done(); }, 120000))
            << FTPTest::TranscriptText() << GetTranscriptWindow().Text();
        ASSERT_TRUE(QTest::qWaitFor(resting, 60000));
    }

    MessageBoxRecorder mBoxes;
};

} // namespace

TEST_F(MirrorWindowOnTheDesktop, LooksRight) {
    const std::string look = ApplyLook(kLook);
    const std::string site = TestSupport::MakeTemporaryFolder("mirror-look") + "/My Web Site";
    ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
    const auto location = [](const std::string& url) -> ItemAccessSpecConstPtr {
        const RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(
            url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        EXPECT_TRUE(item) << url;
        return boost::make_shared<ItemAccessSpec>(item, SessionOptions());
    };

    AppKit::ShowMirrorWindow(true, false);
    ShowAndSettle();
    ExpectNothingClipped("empty");
    Keep("empty-" + look + ".png");

    AppKit::ShowMirrorWindowForFolder(location("ftps://webmaster@www.example.com/public_html/"), true, true,
                                      Utilities::FileRef(site, true));
    ShowAndSettle();
    EXPECT_TRUE(Named<QLabel>("rightRemoteSecurityImage")->isVisible()) << "FTPS shows its lock";
    ExpectNothingClipped("local to server");
    Keep("local-to-server-" + look + ".png");

    AppKit::ShowMirrorWindowForAccessSpecs(location("sftp://deploy@build.example.org/srv/releases/"),
                                           location("ftp://mirror@files.example.net/pub/releases/"), true,
                                           false);
    ShowAndSettle();
    ExpectNothingClipped("server to server");
    Keep("server-to-server-" + look + ".png");
}

TEST_F(MirrorWindowOnTheDesktop, MirrorsWhatTheWindowSetsUp) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    const std::string local = TestSupport::MakeTemporaryFolder("mirror-window-local") + "/site";
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/a/b'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/index.html", "<p>index</p>\n");
    TestSupport::WriteWholeFile(local + "/a/b/deep.bin", TestSupport::RandomBytes(70000, 3));
    TestSupport::WriteWholeFile(local + "/a/notes.txt", "first\nsecond\n");
    TestSupport::WriteWholeFile(local + "/a/same.txt", "unchanged\n");
    const std::string root = TestSupport::MakeTemporaryFolder("mirror-window-vsftpd");
    ASSERT_EQ(::mkdir((root + "/up").c_str(), 0755), 0);
    const std::string other = TestSupport::MakeTemporaryFolder("mirror-window-proftpd");

    const Server vsftpd(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(vsftpd, Kind::Vsftpd))
        GTEST_SKIP() << vsftpd.Skip();
    ASSERT_NE(vsftpd.Port(), 0) << vsftpd.Problem();
    const Server proftpd(Kind::Proftpd, other);
    if (!Runs(proftpd, Kind::Proftpd))
        GTEST_SKIP() << proftpd.Skip();
    ASSERT_NE(proftpd.Port(), 0) << proftpd.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::InstallAlertPresenter();
    const ScopedErrorHandler errors{ErrorHandler([] {
        exception_alert();
        LogCurrentException();
    })};
    const std::string up = "ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/up/";

    // The application's Mirror command: a local folder to vsftpd.
    AppKit::ShowMirrorWindow(true, false);
    ShowAndSettle();
    ChooseFolder(local);
    Connect(false, up);
    EXPECT_EQ(Named<QLineEdit>("leftLocalPathTextField")->text().toStdString(), local);
    Keep("local-to-server.png");
    MirrorUntil([&] { return SameTree(local, root + "/up"); }, {vsftpd.Port()});

    // Two files changed: only those two are sent again.
    TestSupport::WriteWholeFile(local + "/index.html", "<p>the new index</p>\n");
    TestSupport::WriteWholeFile(local + "/a/notes.txt", "first\nsecond\nthird\n");
    const std::string marker = "--- the second mirror ---";
    tprintf("%s\n", marker.c_str());
    MirrorUntil([&] { return SameTree(local, root + "/up"); }, {vsftpd.Port()});
    {
        const std::string transcript = FTPTest::TranscriptText();
        const std::string run = transcript.substr(std::min(transcript.rfind(marker), transcript.size()));
        EXPECT_EQ(Count(run, "STOR "), 2) << run;
        EXPECT_NE(run.find("STOR index.html"), std::string::npos) << run;
        EXPECT_NE(run.find("STOR notes.txt"), std::string::npos) << run;
    }

    // Stray deletion, confirmed in its sheet: a file removed locally goes from the server.
    ASSERT_EQ(::unlink((local + "/a/same.txt").c_str()), 0);
    mBoxes.answers.push_back(0);
    Named<QCheckBox>("deleteStrayItemsCheckbox")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mBoxes.seen.empty(); }, kDesktopWindowWait));
    EXPECT_EQ(mBoxes.seen.back().buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Mirror().DeleteStrays(); }, kDesktopWindowWait));
    MirrorUntil([&] { return !Exists(root + "/up/a/same.txt"); }, {vsftpd.Port()});
    EXPECT_TRUE(SameTree(local, root + "/up"));

    // Right to left: the server's tree comes down into an empty folder.
    const std::string down = TestSupport::MakeTemporaryFolder("mirror-window-down");
    Named<QCheckBox>("deleteStrayItemsCheckbox")->click();
    EXPECT_FALSE(Mirror().DeleteStrays());
    ChooseFolder(down);
    Named<QAbstractButton>("mirrorRightToLeftButton")->click();
    EXPECT_FALSE(Mirror().MirrorLeftToRight());
    MirrorUntil([&] { return SameTree(root + "/up", down); }, {vsftpd.Port()});

    // The Transfer Windows menu lists the window the mirrors left open.
    QMenu* menu = Named<QMenu>("leftRemotePopUpMenu");
    emit menu->aboutToShow();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_NE(menu->actions()[0]->data().toString().toStdString().find(std::to_string(vsftpd.Port())),
              std::string::npos);
    menu->actions()[0]->trigger();
    EXPECT_FALSE(Mirror().LeftIsLocal());
    ASSERT_TRUE(Mirror().LeftAccessSpec());
    EXPECT_EQ(Mirror().LeftAccessSpec()->GetLocation()->GetPort(), vsftpd.Port());

    // Server to server: vsftpd's folder to proftpd, whose password goes to the keychain only.
    Connect(true, up);
    Connect(false, "ftp://" + proftpd.User() + "@127.0.0.1:" + std::to_string(proftpd.Port()) + "/",
            proftpd.Password());
    Named<QAbstractButton>("mirrorLeftToRightButton")->click();
    Keep("server-to-server.png");
    MirrorUntil([&] { return SameTree(root + "/up", other); }, {vsftpd.Port(), proftpd.Port()});

    // Saved to run when opened: no password, signed; opened as the application opens a document,
    // it mirrors the file added since.
    const std::string documents = TestSupport::MakeTemporaryFolder("mirror-window-documents");
    const auto save = [&](const std::string& name, bool automatically) {
        ASSERT_TRUE(Named<QPushButton>("saveButton")->isEnabled());
        ASSERT_TRUE(Mirror().Window()->isVisible());
        Named<QPushButton>("saveButton")->click();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QFileDialog* each : Mirror().Window()->findChildren<QFileDialog*>("savePanel"))
                    if (each->isVisible())
                        panel = each;
                return panel != nullptr;
            },
            kDesktopWindowWait))
            << Mirror().Window()->findChildren<QFileDialog*>("savePanel").size() << " "
            << (mBoxes.seen.empty() ? std::string() : mBoxes.seen.back().text);
        QCheckBox* box = panel->findChild<QCheckBox*>("mirrorAutomaticallyWhenOpened");
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(panel->selectedFiles().value(0).section('/', -1).toStdString(),
                  "Mirror document.quarnMirror");
        box->setChecked(automatically);
        if (automatically)
            Keep("save-panel.png");
        panel->setDirectory(QString::fromStdString(documents));
        // Typed without its extension, which the panel adds.
        QLineEdit* field = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        field->setText(QString::fromStdString(name));
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Exists(documents + "/" + name + ".quarnMirror"); },
                                    kDesktopWindowWait))
            << (mBoxes.seen.empty() ? std::string() : mBoxes.seen.back().text) << " "
            << ::testing::PrintToString(TestSupport::FolderEntries(documents));
    };
    save("Servers", true);
    const std::string document = documents + "/Servers.quarnMirror";
    const std::string text = TestSupport::ReadWholeFile(document);
    EXPECT_EQ(text.find(proftpd.Password()), std::string::npos) << text;
    EXPECT_EQ(text.rfind("URL " + up + "\rURL2 ftp://" + proftpd.User() + "@127.0.0.1:" +
                             std::to_string(proftpd.Port()) + "/\rUPLOAD\rNOPROMPT\rSIGNATURE ",
                         0),
              0u)
        << text;
    EXPECT_EQ(Utilities::FileRef(document, false).GetType(), kMirrorDocumentType);

    TestSupport::WriteWholeFile(root + "/up/added.txt", "added on the server\n");
    Mirror().Window()->hide();
    {
        AppKit::QuarnAppDelegate delegate;
        ASSERT_TRUE(delegate.OpenFile(document));
    }
    EXPECT_FALSE(Mirror().Window()->isVisible()) << "a signed document that runs by itself shows nothing";
    MirrorUntil([&] { return SameTree(root + "/up", other); }, {vsftpd.Port(), proftpd.Port()});

    // Saved to ask first: opened, the window shows the same setup again.
    AppKit::ShowMirrorWindowForAccessSpecs(Mirror().LeftAccessSpec(), Mirror().RightAccessSpec(), false,
                                           false);
    ShowAndSettle();
    const std::string left = SideURL(Mirror().LeftAccessSpec()), right = SideURL(Mirror().RightAccessSpec());
    save("Servers asking", false);
    AppKit::ShowMirrorWindow(true, false);
    Mirror().Window()->hide();
    {
        AppKit::QuarnAppDelegate delegate;
        ASSERT_TRUE(delegate.OpenFile(documents + "/Servers asking.quarnMirror"));
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return AppKit::IsMirrorWindowVisible(); }, kDesktopWindowWait));
    EXPECT_FALSE(Mirror().LeftIsLocal());
    EXPECT_EQ(SideURL(Mirror().LeftAccessSpec()), left);
    EXPECT_EQ(SideURL(Mirror().RightAccessSpec()), right);
    EXPECT_FALSE(Mirror().MirrorLeftToRight());
    EXPECT_FALSE(Mirror().DeleteStrays());
    EXPECT_EQ(Named<QLineEdit>("rightRemoteUserTextField")->text().toStdString(), proftpd.User());
    Keep("reopened.png");
    SetSessionInterface(mInterface);
}

TEST_F(MirrorWindowOnTheDesktop, MirrorsALocalFolderToTheSSHServer) {
    const Server sshd(Kind::SFTP, std::string());
    if (!Runs(sshd, Kind::SFTP))
        GTEST_SKIP() << sshd.Skip();
    // Its connections run the server's ssh; the windows keep the program's own resources.
    const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
    UseSSHOf(sshd);
    Platform::Bundle::SetMain(bundle);
    const std::string local = TestSupport::MakeTemporaryFolder("mirror-window-sftp") + "/site";
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/a/b'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/index.html", "<p>index</p>\n");
    TestSupport::WriteWholeFile(local + "/a/b/deep.bin", TestSupport::RandomBytes(90000, 5));
    const std::string served = sshd.SSH()->Root() + "/sftp-up";
    ASSERT_EQ(::mkdir(served.c_str(), 0755), 0);
    TestSupport::WriteWholeFile(served + "/stray.txt", "not in the local folder");
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::InstallAlertPresenter();

    AppKit::ShowMirrorWindow(true, false);
    ShowAndSettle();
    ChooseFolder(local);
    Connect(false, URLText(sshd.Location(false, "127.0.0.1", "sftp-up/")));
    mBoxes.answers.push_back(0);
    Named<QCheckBox>("deleteStrayItemsCheckbox")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !mBoxes.seen.empty() && Mirror().DeleteStrays(); }, kDesktopWindowWait));
    MirrorUntil([&] { return SameTree(local, served); }, {sshd.Port()});
    SetSessionInterface(mInterface);
}

// An empty local folder facing the server's items: the mirror asks once, on its transfer window,
// naming the server's folder, with "Don't Delete" the default; that keeps the server's items, and
// Delete the next time empties the folder.
TEST_F(MirrorWindowOnTheDesktop, MirrorsAnEmptyFolderAwayOnlyAfterTheQuestion) {
    const std::string local = TestSupport::MakeTemporaryFolder("mirror-window-emptied") + "/site";
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/emptied'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/index.html", "<p>index</p>\n");
    const std::string root = TestSupport::MakeTemporaryFolder("mirror-window-emptied-vsftpd");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/up/emptied'").c_str()), 0);
    TestSupport::WriteWholeFile(root + "/up/emptied/theirs.txt", "theirs");
    const Server vsftpd(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(vsftpd, Kind::Vsftpd))
        GTEST_SKIP() << vsftpd.Skip();
    ASSERT_NE(vsftpd.Port(), 0) << vsftpd.Problem();
    SetUpLocalToServer(local, "ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/up/");
    mBoxes.answers.push_back(0);
    Named<QCheckBox>("deleteStrayItemsCheckbox")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Mirror().DeleteStrays(); }, kDesktopWindowWait));

    // The question, answered with its default button.
    std::string defaultButton;
    mBoxes.whileOpen = [&](QMessageBox& box) {
        if (box.objectName() != "strayDeletionQuestion")
            return;
        defaultButton = box.defaultButton() ? box.defaultButton()->text().toStdString() : std::string();
        Keep("stray-question.png");
    };
    mBoxes.answers.push_back(0);
    MirrorUntil([&] { return Exists(root + "/up/index.html"); }, {vsftpd.Port()});
    ASSERT_FALSE(mBoxes.seen.empty());
    const SeenBox& question = mBoxes.seen.back();
    EXPECT_EQ(question.text, "Delete the items missing from these empty folders?");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Don't Delete", "Delete"}));
    EXPECT_EQ(question.modality, Qt::WindowModal);
    EXPECT_NE(question.informative.find(root + "/up/emptied"), std::string::npos) << question.informative;
    EXPECT_EQ(defaultButton, "Don't Delete");
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/up/emptied/theirs.txt"), "theirs");

    // Delete: the server's folder is emptied.
    mBoxes.whileOpen = nullptr;
    mBoxes.answers.push_back(1);
    MirrorUntil([&] { return !Exists(root + "/up/emptied/theirs.txt"); }, {vsftpd.Port()});
    EXPECT_TRUE(Exists(root + "/up/emptied"));
    SetSessionInterface(mInterface);
}

// The server's Folder field as a person fills it: connected with no folder, Mirror asks first,
// naming the server's login folder, and Cancel sends nothing; a click into the field and the folder's path
// typed (and pasted again, its line break left out) is where the mirror goes, and nothing lands in the
// server's login folder. The Transfer Windows menu names the windows as their title bars do.
TEST_F(MirrorWindowOnTheDesktop, MirrorsIntoATypedRemoteFolder) {
    const std::string local = TestSupport::MakeTemporaryFolder("mirror-window-typed") + "/site";
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/a'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/index.html", "<p>index</p>\n");
    TestSupport::WriteWholeFile(local + "/a/data.bin", TestSupport::RandomBytes(50000, 7));
    const std::string root = TestSupport::MakeTemporaryFolder("mirror-window-typed-vsftpd");
    ASSERT_EQ(::mkdir((root + "/mirror-dst").c_str(), 0755), 0);
    const Server vsftpd(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(vsftpd, Kind::Vsftpd))
        GTEST_SKIP() << vsftpd.Skip();
    ASSERT_NE(vsftpd.Port(), 0) << vsftpd.Problem();
    SetUpLocalToServer(local, "ftp://127.0.0.1:" + std::to_string(vsftpd.Port()));
    QLineEdit* folder = Named<QLineEdit>("rightRemotePathTextField");
    ASSERT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetPath(), "");
    EXPECT_EQ(folder->text().toStdString(), "");
    EXPECT_FALSE(folder->isReadOnly());

    // An empty folder: Mirror first asks, naming the server's login folder; Cancel sends nothing.
    mBoxes.whileOpen = [](QMessageBox&) { Keep("typed-folder-empty-question.png"); };
    mBoxes.answers.push_back(1);
    Named<QPushButton>("mirrorButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mBoxes.seen.empty(); }, kDesktopWindowWait));
    mBoxes.whileOpen = nullptr;
    EXPECT_EQ(mBoxes.seen.back().text,
              "Mirror with the login folder of ftp://127.0.0.1:" + std::to_string(vsftpd.Port()) + "/?");
    EXPECT_EQ(mBoxes.seen.back().buttons, (std::vector<std::string>{"Mirror", "Cancel"}));
    EXPECT_EQ(mBoxes.seen.back().modality, Qt::WindowModal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder->hasFocus(); }, kDesktopWindowWait));
    QTest::qWait(200);
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{"mirror-dst"});
    for (int index = 0; index < kTransferWindowCount; ++index)
        EXPECT_FALSE(TransferWindowHasWindow(GetTransferWindowTable() + index) &&
                     GetTransferWindowTable()[index].connection.port == vsftpd.Port())
            << "no window was opened for the refused mirror";

    // Typed after a click into the field, then pasted over with a line break. The test's vsftpd
    // runs unconfined: its "/mirror-dst" is the folder's whole path.
    const std::string typed = root + "/mirror-dst";
    QTest::mouseClick(folder, Qt::LeftButton);
    QTest::keyClicks(folder, QString::fromStdString(typed));
    EXPECT_EQ(folder->text().toStdString(), typed);
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetPath(), typed);
    Keep("typed-folder.png");
    folder->selectAll();
    QApplication::clipboard()->setText(QString::fromStdString(typed + "\n"));
    QTest::keySequence(folder, QKeySequence::Paste);
    EXPECT_EQ(folder->text().toStdString(), typed);
    EXPECT_EQ(Mirror().RightAccessSpec()->GetLocation()->GetPath(), typed);
    MirrorUntil([&] { return SameTree(local, root + "/mirror-dst"); }, {vsftpd.Port()});
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{"mirror-dst"});

    // The menu of the transfer windows: each entry is its window's title as the title bar shows it.
    QMenu* menu = Named<QMenu>("rightRemotePopUpMenu");
    emit menu->aboutToShow();
    ASSERT_FALSE(menu->actions().isEmpty());
    for (QAction* item : menu->actions()) {
        EXPECT_FALSE(item->text().contains("[*]")) << item->text().toStdString();
        bool titled = false;
        for (int index = 0; index < kTransferWindowCount; ++index)
            if (QWidget* window = AppKit::TransferWindowWidget(GetTransferWindowTable() + index))
                titled = titled || AppKit::ShownWindowTitle(*window) == item->text();
        EXPECT_TRUE(titled) << item->text().toStdString();
    }
    SetSessionInterface(mInterface);
}

TEST(MirrorWindowUnderXvfb, MirrorsWhatTheWindowSetsUp) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, "MirrorWindowOnTheDesktop.Mirrors*", {"xdotool"}, 4);
}

TEST(MirrorWindowUnderXvfb, LooksRightAtEveryScaleAndPalette) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(kOnDesktop, kLook, "MirrorWindowOnTheDesktop.LooksRight", [](const std::string& look) {
        for (const char* setup : {"empty-", "local-to-server-", "server-to-server-"})
            EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/" + setup + look + ".png").size(), 1000u);
    });
}
