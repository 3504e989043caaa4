/*
 * Resolves icons of several origins (type codes, files, theme names, bundle images and composites)
 * through IconToQIcon and IconToPixmap, and checks what comes out. The fallback tests ask just for
 * a usable picture of the right kind, while the composite and density tests look at pixels. Bundle
 * images are either written by the tests into a test bundle, which has to be set up before the
 * image files go into it, or read from the main bundle. Pixel comparisons go through one helper
 * that allows for rounding, so images in different formats can be compared.
 */
#include "AppKit/IconResolver.h"

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include "Platform/ApplicationBundle.h"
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
    // The painter is still in scope, so it is ended by hand: the image must not be saved while a
    // painter is active on it.
    painter.end();
    // A failure here returns from this helper alone; the calling test goes on with the failure
    // recorded.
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
    // Both paths are checked for each icon, and the pixmap must have exactly the size asked for,
    // not merely be non-null.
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
    // The file exists under the right name but does not decode, so finding it is not enough to
    // produce a picture.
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

    // The cases hold references, so both icons must outlive the array. The corner is sampled at
    // (4,4), inside the badge's 16 by 16 square, and the middle at (24,24), outside it: badge on
    // top gives blue and red, the opaque square on top gives red twice.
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
        // qRgb yields alpha 255, so forcing the pixel's alpha to 255 compares colour alone; the
        // next check covers the alpha by itself.
        EXPECT_EQ(image.pixel(4, 4) | 0xFF000000u, c.corner);
        EXPECT_EQ(qAlpha(image.pixel(4, 4)), 255);
        EXPECT_EQ(image.pixel(24, 24), c.middle);

        const QIcon qicon = AppKit::IconToQIcon(composite);
        ASSERT_FALSE(qicon.isNull());
        // Pixel (8,8) at 64 by 64 is the same spot as (4,4) at 32 by 32. It would also lie in the
        // badge's quarter of a 32 by 32 pixmap, as 8 is below 16.
        EXPECT_EQ(qicon.pixmap(QSize(64, 64)).toImage().pixel(8, 8) | 0xFF000000u, c.corner);
    }
}

// Whether the two images have the same size and pixels, whatever their formats and densities: the
// same alpha, and colours that premultiplied by it differ by no more than rounding.
::testing::AssertionResult SamePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
    // Premultiplying removes colour hidden under full transparency: a red pixel with alpha 0 and a
    // black one with alpha 0 both become 0.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb l = left.pixel(x, y), r = right.pixel(x, y);
            // Alpha must match exactly, while each colour channel may be off by one: 100 against
            // 101 passes, 100 against 102 fails.
            if (qAlpha(l) != qAlpha(r) || std::abs(qRed(l) - qRed(r)) > 1 ||
                std::abs(qGreen(l) - qGreen(r)) > 1 || std::abs(qBlue(l) - qBlue(r)) > 1)
                return ::testing::AssertionFailure() << "the pixels at " << x << "," << y << " differ";
        }
    return ::testing::AssertionSuccess();
}

// At twice the density every icon the program loads has pixels of its own: the bundle's images
// their @2x forms, a composite (the symbolic link's badge over its file) drawn at that size.
TEST(IconResolverTests, EveryIconHasItsFormForTwiceTheDensity) {
    const std::string resources = Platform::Bundle::Main()->ResourcesPath() + "/";
    for (const char* name : {"lock-fill-plain", "lock-open-fill-plain", "mysteryitem", "shortcut_small",
                             "shortcut_small_plus", "encryption_on", "encryption_off"}) {
        SCOPED_TRACE(name);
        // The names share one creator and type code, so the name alone tells these icons apart.
        const Icon icon = Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("tst2"), name);
        // The size is in layout units: 32 by 32 at a ratio of 2.0 means 64 by 64 real pixels,
        // which is what size() counts.
        const QPixmap dense = AppKit::IconToQIcon(icon).pixmap(QSize(32, 32), 2.0);
        EXPECT_EQ(dense.size(), QSize(64, 64));
        EXPECT_EQ(dense.devicePixelRatio(), 2.0);
        // The expected picture is read straight from its file, without the resolver, and checked
        // for null first so that a missing file is not reported as a size difference.
        const QImage drawn(QString::fromStdString(resources + name + "@2x.png"));
        ASSERT_FALSE(drawn.isNull());
        EXPECT_TRUE(SamePixels(dense.toImage(), drawn));
    }
    // The theme's icons of the types a listing shows.
    const OSType types[] = {MakeFourCharCode("fldr"), MakeFourCharCode("docu"), MakeFourCharCode("TEXT"),
                            MakeFourCharCode("APPL"), MakeFourCharCode("abdg"), MakeFourCharCode("PNGf"),
                            MakeFourCharCode("ZIP "), MakeFourCharCode("ftps")};
    // No file is at hand to compare theme icons with, so only pixel size and ratio are checked: 16
    // at 2.0 gives 32.
    for (OSType type : types) {
        SCOPED_TRACE(type);
        const QPixmap dense =
            AppKit::IconToQIcon(Icon(MakeFourCharCode("macs"), type)).pixmap(QSize(16, 16), 2.0);
        EXPECT_EQ(dense.size(), QSize(32, 32));
        EXPECT_EQ(dense.devicePixelRatio(), 2.0);
    }
    const Icon link = Icon::Composite(Icon(MakeFourCharCode("macs"), MakeFourCharCode("docu")),
                                      Icon(MakeFourCharCode("macs"), MakeFourCharCode("abdg")));
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        const QPixmap dense = AppKit::IconToQIcon(link).pixmap(QSize(size, size), 2.0);
        EXPECT_EQ(dense.size(), QSize(2 * size, 2 * size));
        EXPECT_EQ(dense.devicePixelRatio(), 2.0);
        // The dense form must equal the composite drawn directly at the doubled size, for example
        // 16 at 2.0 against a plain 32. The differing pixel ratios do not matter to SamePixels.
        EXPECT_TRUE(SamePixels(dense.toImage(), AppKit::IconToPixmap(link, 2 * size).toImage()));
    }
}

} // namespace
