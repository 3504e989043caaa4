// A new transfer window on a real X server (Xvfb with openbox) at QT_SCALE_FACTOR=2, whose
// 1280x800 screen holds 640x400 of the window's points: the window opens within the screen's
// available area, and the symbolic link in its listing, on the tests' vsftpd, has an icon of twice
// the pixels. A screenshot of the window is kept in the build tree's
// test-artifacts/window-looks/link-icon-scale2.png.
//
// The outer test starts the display and runs this program again on it, with only the inner test.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <QAbstractItemModel>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/TransferWindowController.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_WINDOW_LOOKS_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/window-looks";

class WindowLooksOnTheDesktop : public DesktopTransferWindowTest {
protected:
    WindowLooksOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "WindowLooksUnderXvfb.AtTwiceTheDensity") {}
};

TEST_F(WindowLooksOnTheDesktop, ANewWindowFitsTheScreenAndItsLinkIconIsSharp) {
    AppKit::QuarnAppDelegate delegate; // as in the program, whose windows it fits on their screens
    const std::string root = TestSupport::MakeTemporaryFolder("looks-root");
    TestSupport::WriteWholeFile(root + "/target.txt", "the link's target\n");
    ASSERT_EQ(symlink("target.txt", (root + "/link.txt").c_str()), 0);
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();

    AppKit::TransferWindowController* window = OpenActiveWindow(server);
    ASSERT_NE(window, nullptr);
    QWidget& frame = *window->Window();
    const qreal density = frame.devicePixelRatio();
    EXPECT_EQ(density, 2.0);
    const QRect available = frame.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(frame.frameGeometry()))
        << frame.frameGeometry().height() << " points tall on " << available.height();

    auto& table = *frame.findChild<QTableView*>("fileListTableView");
    QAbstractItemModel& model = *table.model();
    int link = -1;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row, int(AppKit::ListingColumn::Name))).toString() == "link.txt")
            link = row;
    ASSERT_GE(link, 0);
    const QIcon icon =
        model.data(model.index(link, int(AppKit::ListingColumn::Name)), Qt::DecorationRole).value<QIcon>();
    const QSize shown = table.iconSize().isValid() ? table.iconSize() : QSize(16, 16);
    const QPixmap pixmap = icon.pixmap(shown, density);
    EXPECT_EQ(pixmap.size(), shown * 2);
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    // The file's icon fills the square under its badge, not a quarter of it.
    const QImage image = pixmap.toImage();
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                drawn |= QRect(x, y, 1, 1);
    EXPECT_GT(drawn.width(), image.width() / 2) << drawn.width();
    EXPECT_GT(drawn.height(), image.height() / 2) << drawn.height();
    table.selectRow(link);
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/link-icon-scale2.png"));
}

TEST(WindowLooksUnderXvfb, AtTwiceTheDensity) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    setenv("QT_SCALE_FACTOR", "2", 1);
    RunTestsOnADisplay(kOnDesktop, "WindowLooksOnTheDesktop.*", {"xdotool"}, 1);
    unsetenv("QT_SCALE_FACTOR");
    EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/link-icon-scale2.png").size(), 1000u);
}

} // namespace
