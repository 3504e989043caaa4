// Quick Look on a real X server (Xvfb with openbox), connected to the tests' vsftpd: the space bar
// on a picture and on a text file shows them in Quarn's own preview window while no previewer
// answers on the session bus, the arrow keys move the preview along with the selection, a second
// preview of an unchanged file downloads nothing (the transcript holds one RETR), a file the
// listing shows changed is downloaded again, and the copies are gone once the application has
// terminated. With a previewer on the bus (this test's own, on the private bus of the outer test)
// the space bar asks it to show the copy's file URL for the window, and a second press closes it.
// Screenshots of each preview, at the default look, at QT_SCALE_FACTOR=2 and in a dark palette, are
// kept in the build tree's test-artifacts/quick-look/.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/QuickLookController.h"
#include "AppKit/TransferWindowActions.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/QuickLookCache.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::TransferWindowCommand;

constexpr const char* kOnDesktop = "QUARN_QUICK_LOOK_DESKTOP";
constexpr const char* kLook = "QUARN_QUICK_LOOK_LOOK"; // the screenshots' suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/quick-look";
// The address of the outer test's bus (the test main names none as the session bus).
constexpr const char* kBus = "QUARN_QUICK_LOOK_BUS";
const QString kPreviewer = QStringLiteral("org.gnome.NautilusPreviewer");

// The desktop's previewer as this test plays it: it records each call and answers it.
class FakePreviewer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        connection.send(message.createReply());
        return true;
    }
    std::vector<QDBusMessage> calls;
};

class QuickLookOnTheDesktop : public DesktopTransferWindowTest {
protected:
    QuickLookOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "QuickLookUnderXvfb.PreviewsWithTheSpaceBar") {}

    static void Key(const char* key) {
        int status = -1;
        const std::string output =
            TestSupport::RunProgram({"xdotool", "key", "--clearmodifiers", key}, "", &status);
        ASSERT_EQ(status, 0) << output;
    }
    static void Keep(const std::string& name) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name)) << "the screen did not settle: " << name;
    }
    static int Retrieves(const std::string& name) {
        const std::string text = GetTranscriptWindow().Text();
        int count = 0;
        for (size_t at = text.find("RETR " + name); at != std::string::npos;
             at = text.find("RETR " + name, at + 1))
            ++count;
        return count;
    }
    // Quarn's preview window once it shows the page of that object name.
    static QWidget* ShownPreview(const char* page) {
        QWidget* shown = nullptr;
        const bool ok = QTest::qWaitFor(
            [&] {
                QWidget* window = AppKit::QuickLookController::Shared().PreviewWindow();
                auto* pages = window ? window->findChild<QStackedWidget*>() : nullptr;
                if (pages && pages->currentWidget() && pages->currentWidget()->objectName() == page)
                    shown = window;
                return shown != nullptr;
            },
            kDesktopWindowWait);
        return ok ? shown : nullptr;
    }
    static bool PreviewGone() {
        return QTest::qWaitFor(
            [] {
                return !AppKit::QuickLookController::Shared().PreviewWindow() &&
                       !AppKit::IsQuickLookPanelShowing();
            },
            kDesktopWindowWait);
    }
    // The local copies the preview shows now.
    static std::vector<std::string> ShownCopies() {
        std::vector<std::string> paths;
        for (const QUrl& url : AppKit::QuickLookController::Shared().Urls())
            paths.push_back(url.toLocalFile().toStdString());
        return paths;
    }
};

TEST_F(QuickLookOnTheDesktop, PreviewsWithTheSpaceBar) {
    const std::string look = ApplyLook(kLook);
    const char* address = std::getenv(kBus);
    ASSERT_NE(address, nullptr);
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << address;
    InstallFileTypeRegistry();
    const std::string root = TestSupport::MakeTemporaryFolder("quick-look-root");
    QImage picture(480, 320, QImage::Format_RGB32);
    picture.fill(QColor(40, 110, 190));
    {
        QPainter painter(&picture);
        painter.setBrush(QColor(250, 200, 40));
        painter.drawEllipse(QPoint(240, 160), 110, 110);
    }
    ASSERT_TRUE(picture.save(QString::fromStdString(root + "/photo.png")));
    TestSupport::WriteWholeFile(root + "/notes.txt", "What the file says.\nint main() { return 0; }\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    auto delegate = std::make_unique<AppKit::QuarnAppDelegate>();
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();
    const auto focusList = [&] {
        window->Window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));
        window->FileListTableView()->setFocus();
    };
    const auto select = [&](const char* name) {
        window->SelectCodedNamesAtIndexes({w->location.file_list->Find(name, true) - 1}, false);
    };
    std::vector<std::string> copies;

    // The space bar on the picture shows it; pressed again it closes the preview.
    focusList();
    select("photo.png");
    Key("space");
    QWidget* preview = ShownPreview("previewImage");
    ASSERT_NE(preview, nullptr) << GetTranscriptWindow().Text();
    EXPECT_TRUE(AppKit::IsQuickLookPanelShowing());
    EXPECT_FALSE(preview->findChild<QLabel*>("previewImage")->pixmap().isNull());
    EXPECT_EQ(preview->windowTitle().toStdString(), "photo.png");
    copies = ShownCopies();
    Keep("image-" + look + ".png");
    window->Actions().Validate();
    EXPECT_EQ(window->Actions().Action(TransferWindowCommand::QuickLook)->text().toStdString(),
              "Close Quick Look");
    focusList();
    Key("space");
    ASSERT_TRUE(PreviewGone());
    EXPECT_EQ(Retrieves("photo.png"), 1);

    // The text file shows as text; the arrow keys take the preview to the picture and back, which
    // downloads nothing again.
    select("notes.txt");
    Key("space");
    preview = ShownPreview("previewText");
    ASSERT_NE(preview, nullptr) << GetTranscriptWindow().Text();
    EXPECT_EQ(preview->findChild<QPlainTextEdit*>("previewText")->toPlainText().toStdString(),
              "What the file says.\nint main() { return 0; }\n");
    for (const std::string& copy : ShownCopies())
        copies.push_back(copy);
    Keep("text-" + look + ".png");
    focusList();
    const int below =
        w->location.file_list->Find("photo.png", true) > w->location.file_list->Find("notes.txt", true);
    Key(below ? "Down" : "Up");
    ASSERT_NE(ShownPreview("previewImage"), nullptr);
    Key(below ? "Up" : "Down");
    ASSERT_NE(ShownPreview("previewText"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait));
    EXPECT_EQ(Retrieves("photo.png"), 1);
    EXPECT_EQ(Retrieves("notes.txt"), 1);
    Key("space");
    ASSERT_TRUE(PreviewGone());

    // The file changes on the server; once the listing shows it, it is downloaded again.
    const std::string longer = "A longer text than the file said before.\n";
    TestSupport::WriteWholeFile(root + "/notes.txt", longer);
    window->Actions().Trigger(TransferWindowCommand::Refresh);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            CodedFFname listed;
            return Idle(w) &&
                   w->location.file_list->Get(w->location.file_list->Find("notes.txt", true), &listed) &&
                   listed.size == SInt64(longer.size());
        },
        kDesktopWindowWait));
    select("notes.txt");
    focusList();
    Key("space");
    preview = ShownPreview("previewText");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->findChild<QPlainTextEdit*>("previewText")->toPlainText().toStdString(), longer);
    EXPECT_EQ(Retrieves("notes.txt"), 2);
    for (const std::string& copy : ShownCopies())
        copies.push_back(copy);
    preview->close();
    ASSERT_TRUE(PreviewGone());

    // With a previewer on the bus, it is asked to show the copy for the window, and to close.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("previewer"));
    ASSERT_TRUE(bus.isConnected());
    FakePreviewer previewer;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/gnome/NautilusPreviewer"), &previewer));
    ASSERT_TRUE(bus.registerService(kPreviewer));
    select("photo.png");
    focusList();
    Key("space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer.calls.empty(); }, kDesktopWindowWait));
    const QDBusMessage shown = previewer.calls[0];
    EXPECT_EQ(shown.member().toStdString(), "ShowFile");
    ASSERT_EQ(shown.arguments().size(), 3);
    EXPECT_EQ(shown.arguments()[0].toString(),
              QUrl::fromLocalFile(QString::fromStdString(copies[0])).toString(QUrl::FullyEncoded));
    EXPECT_EQ(shown.arguments()[1].toLongLong(), qlonglong(window->Window()->winId()));
    EXPECT_FALSE(shown.arguments()[2].toBool());
    EXPECT_EQ(Retrieves("photo.png"), 1);
    QTest::qWait(500);
    EXPECT_EQ(AppKit::QuickLookController::Shared().PreviewWindow(), nullptr);
    EXPECT_TRUE(AppKit::IsQuickLookPanelShowing());
    Key("space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer.calls.size() >= 2; }, kDesktopWindowWait));
    EXPECT_EQ(previewer.calls[1].member().toStdString(), "Close");
    EXPECT_FALSE(AppKit::IsQuickLookPanelShowing());
    bus.unregisterService(kPreviewer);
    bus.unregisterObject(QStringLiteral("/org/gnome/NautilusPreviewer"));
    QDBusConnection::disconnectFromBus(QStringLiteral("previewer"));

    // The application terminates: the copies go.
    ASSERT_EQ(copies.size(), 3u);
    for (const std::string& copy : copies)
        EXPECT_EQ(access(copy.c_str(), F_OK), 0) << copy;
    delegate->ApplicationWillTerminate();
    for (const std::string& copy : copies)
        EXPECT_NE(access(copy.c_str(), F_OK), 0) << copy;
    EXPECT_EQ(QuickLookCacheController::Shared()->Count(), 0u);
    SetSessionInterface(mInterface);
}

TEST(QuickLookUnderXvfb, PreviewsWithTheSpaceBar) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    if (TestSupport::FindProgram("dbus-daemon").empty())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
    // A session bus of the test's own, on which no previewer runs until the test plays one.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
               QString::fromStdString("--address=" + TestSupport::BusListenAddress())});
    ASSERT_TRUE(bus.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, kDesktopWindowWait));
    const std::string address = QString::fromUtf8(bus.readLine()).trimmed().toStdString();
    setenv(kBus, address.c_str(), 1);
    RunTestInEachLook(
        kOnDesktop, kLook, "QuickLookOnTheDesktop.PreviewsWithTheSpaceBar", [](const std::string& look) {
            for (const char* kind : {"image", "text"})
                EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/" + kind + "-" + look + ".png").size(),
                          1000u);
        });
    unsetenv(kBus);
    bus.kill();
    bus.waitForFinished(5000);
}

} // namespace
