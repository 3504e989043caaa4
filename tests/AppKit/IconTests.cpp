#include "AppKit/IconResolver.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

using Utilities::Icon;

// A 32 by 32 image in the test bundle: opaque over the whole square, or only in its top-left
// quarter (a badge), transparent elsewhere.
void WriteImage(const std::string& bundle, const std::string& name, QColor color, bool quarterOnly) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(quarterOnly ? QRect(0, 0, 16, 16) : QRect(0, 0, 32, 32), color);
    painter.end();
    ASSERT_TRUE(image.save(QString::fromStdString(bundle + "/resources/" + name + ".png")));
}

TEST(IconResolverTests, TypesFilesAndUnknownThemeNamesAllResolve) {
    const std::string folder = TestSupport::MakeTemporaryFolder("icons");
    TestSupport::WriteWholeFile(folder + "/a.txt", "x");

    const Icon icons[] = {
        Icon(MakeFourCharCode("macs"), MakeFourCharCode("fldr")),
        Icon(MakeFourCharCode("macs"), MakeFourCharCode("APPL")),
        Icon(MakeFourCharCode("macs"), MakeFourCharCode("zzzz")),
        Icon(Utilities::FileRef(folder + "/a.txt", false)),
        Icon(Utilities::FileRef(folder, false)),
        // No theme holds it: the style's standard icon stands in.
        Icon::FromThemeName("quarn-no-such-icon"),
    };
    for (const Icon& icon : icons) {
        const QIcon qicon = AppKit::IconToQIcon(icon);
        EXPECT_FALSE(qicon.isNull()) << icon.Description().name;
        const QPixmap pixmap = AppKit::IconToPixmap(icon, 32);
        EXPECT_FALSE(pixmap.isNull()) << icon.Description().name;
        EXPECT_EQ(pixmap.size(), QSize(32, 32)) << icon.Description().name;
    }
}

TEST(IconResolverTests, AnUnreadableBundleImageFallsBackToTheStandardIcon) {
    const std::string bundle = TestSupport::UseTestBundle({});
    TestSupport::WriteWholeFile(bundle + "/resources/broken.png", "not an image");
    const Icon icon = Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("brkn"), "broken");
    EXPECT_FALSE(AppKit::IconToPixmap(icon, 16).isNull());
}

TEST(IconResolverTests, ACompositeDrawsTheBadgeOverTheBackground) {
    const std::string bundle = TestSupport::UseTestBundle({});
    WriteImage(bundle, "red", Qt::red, false);
    WriteImage(bundle, "bluebadge", Qt::blue, true);
    const Icon background =
        Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("redd"), "red");
    const Icon badge =
        Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("blue"), "bluebadge");

    struct Case {
        const Icon& background;
        const Icon& badge;
        QRgb corner;
        QRgb middle;
    } const cases[] = {
        {background, badge, qRgb(0, 0, 255), qRgb(255, 0, 0)},
        // Swapped, the opaque square covers the badge.
        {badge, background, qRgb(255, 0, 0), qRgb(255, 0, 0)},
    };
    for (const Case& c : cases) {
        const Icon composite = Icon::Composite(c.background, c.badge);
        const QImage image = AppKit::IconToPixmap(composite, 32).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32));
        EXPECT_EQ(image.pixel(4, 4) | 0xFF000000u, c.corner);
        EXPECT_EQ(qAlpha(image.pixel(4, 4)), 255);
        EXPECT_EQ(image.pixel(24, 24), c.middle);

        const QIcon qicon = AppKit::IconToQIcon(composite);
        ASSERT_FALSE(qicon.isNull());
        EXPECT_EQ(qicon.pixmap(QSize(64, 64)).toImage().pixel(8, 8) | 0xFF000000u, c.corner);
    }
}

} // namespace
