/*
 * Checks what an Icon describes (a theme name, a file, a bundle image or a composite) and how its
 * shared reference is counted. It also covers the registry, where composites and bundle images are
 * entered under a creator and a type and found again through FindRegistered or the constructor
 * that takes the pair. The registry outlives a single Icon, so the composite test relies on no
 * earlier composite in the same process.
 */
#include "Utilities/Icon.h"

#include <sys/stat.h>

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/ManagerErrors.h"
#include "Utilities/Exceptions64.h"
#include "tests/support/TestSupport.h"

namespace {

using Utilities::Icon;
using Utilities::IconKind;

TEST(IconTests, TypesNameTheirThemeIconAndMIMEType) {
    struct Case {
        OSType type;
        const char* iconName;
        const char* mimeType;
    } const cases[] = {
        {MakeFourCharCode("fldr"), "folder", "inode/directory"},
        {MakeFourCharCode("APPL"), "application-x-executable", "application/x-executable"},
        {MakeFourCharCode("abdg"), "emblem-symbolic-link", "inode/symlink"},
        {MakeFourCharCode("PNGf"), "image-x-generic", "image/png"},
        // A type the table does not hold shows the generic document.
        {MakeFourCharCode("zzzz"), "text-x-generic", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        const Icon icon(MakeFourCharCode("macs"), c.type);
        EXPECT_EQ(icon.Description().kind, IconKind::theme) << c.iconName;
        EXPECT_EQ(icon.Description().name, c.iconName);
        EXPECT_EQ(icon.Description().mimeType, c.mimeType);
    }
}

TEST(IconTests, FileIconsNameThePathAndSayWhetherItIsAFolder) {
    const std::string folder = TestSupport::MakeTemporaryFolder("icons");
    TestSupport::WriteWholeFile(folder + "/a.txt", "x");

    const Icon fileIcon{Utilities::FileRef(folder + "/a.txt", false)};
    EXPECT_EQ(fileIcon.Description().kind, IconKind::file);
    EXPECT_EQ(fileIcon.Description().name, folder + "/a.txt");
    // Both FileRefs are built with false as their second argument, so the differing isFolder
    // answers cannot come from it.
    EXPECT_FALSE(fileIcon.Description().isFolder);

    const Icon folderIcon{Utilities::FileRef(folder, false)};
    EXPECT_TRUE(folderIcon.Description().isFolder);
}

TEST(IconTests, CopiesShareTheReferenceAndGiveTheirCountBack) {
    const Icon icon = Icon::FromThemeName("folder");
    // Counts are compared with this starting value, so the test does not depend on how many
    // references exist beforehand.
    const long before = icon.Get().use_count();
    {
        Icon copy(icon);
        EXPECT_EQ(copy.Get(), icon.Get());
        Icon assigned = Icon::FromThemeName("other");
        // The assignment drops the reference to "other" and takes the shared one, so copy and
        // assigned together make before + 2.
        assigned = copy;
        EXPECT_EQ(icon.Get().use_count(), before + 2);
    }
    EXPECT_EQ(icon.Get().use_count(), before);

    Icon self = Icon::FromThemeName("self");
    // A raw pointer does not raise the count, so the checks for exactly 1 below still hold.
    const auto held = self.Get().get();
    Icon& alias = self; // not written as self = self, which compilers warn of
    self = alias;
    EXPECT_EQ(self.Get().get(), held);
    EXPECT_EQ(self.Get().use_count(), 1);

    Icon moved(std::move(self));
    EXPECT_EQ(moved.Get().get(), held);
    // Moving hands the reference over; a copy would have left the count at 2 while self is alive.
    EXPECT_EQ(moved.Get().use_count(), 1);
}

TEST(IconTests, CompositesRegisterCopiesBadgeFirstWithAGrowingCounter) {
    const Icon background = Icon::FromThemeName("folder");
    const Icon badge = Icon::FromThemeName("emblem-symbolic-link");

    const Icon first = Icon::Composite(background, badge);
    const Icon second = Icon::Composite(badge, background);

    ASSERT_EQ(first.Description().kind, IconKind::composite);
    EXPECT_EQ(first.Description().background, background.Get());
    EXPECT_EQ(first.Description().badge, badge.Get());
    // Swapping the arguments swaps the layers.
    EXPECT_EQ(second.Description().background, badge.Get());
    EXPECT_EQ(second.Description().badge, background.Get());

    // Each composite enters its badge, then its background. The first call gives types 0 (badge)
    // and 1 (background); the second has the arguments swapped, so its badge is the folder icon at
    // 2 and its background the emblem at 3.
    const Utilities::IconRef expected[] = {badge.Get(), background.Get(), background.Get(), badge.Get()};
    for (UInt32 type = 0; type < 4; ++type) {
        const auto registered = Icon::FindRegistered(MakeFourCharCode("QRMQ"), type);
        ASSERT_TRUE(registered) << type;
        EXPECT_EQ(registered->Get(), expected[type]) << type;
    }
    // Two composites use up four numbers, 0 to 3, so 4 must still be free.
    EXPECT_FALSE(Icon::FindRegistered(MakeFourCharCode("QRMQ"), 4));
}

TEST(IconTests, BundleResourcesAreRegisteredAndFoundByCreatorAndType) {
    const std::string bundle = TestSupport::UseTestBundle({});
    TestSupport::WriteWholeFile(bundle + "/resources/mysteryitem.png", "not read here");

    // The resource is named without folder or extension; the description shows the full path with
    // "resources/" and ".png" added.
    const Icon icon =
        Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("Unkn"), "mysteryitem");
    EXPECT_EQ(icon.Description().kind, IconKind::bundleImage);
    EXPECT_EQ(icon.Description().name, bundle + "/resources/mysteryitem.png");
    EXPECT_EQ(Icon(MakeFourCharCode("QRNh"), MakeFourCharCode("Unkn")).Get(), icon.Get());
}

TEST(IconTests, AMissingBundleResourceThrowsTheManagersErrorOrOutOfMemory) {
    const std::string bundle = TestSupport::UseTestBundle({});
    // A folder of that name is not an image.
    mkdir((bundle + "/resources/quarnbadge.png").c_str(), 0700);

    // Both statuses are cleared first, so an error left by an earlier test cannot replace the
    // expected fallback of -108, out of memory.
    Platform::SetMemError(0);
    Platform::SetResError(0);
    try {
        Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("qbad"), "quarnbadge");
        FAIL() << "no exception";
    } catch (const OSError& error) {
        EXPECT_EQ(error.GetNumber(), -108);
    }
    // Unlike the adoption of a null handle, a missing resource does report the resource status.
    Platform::SetResError(-192);
    try {
        Icon::FromBundleResource(MakeFourCharCode("QRNh"), MakeFourCharCode("qbad"), "quarnbadge");
        FAIL() << "no exception";
    } catch (const OSError& error) {
        EXPECT_EQ(error.GetNumber(), -192);
    }
    // A failed load must leave no entry behind, or a later look-up by this pair would find an icon
    // without an image.
    EXPECT_FALSE(Icon::FindRegistered(MakeFourCharCode("QRNh"), MakeFourCharCode("qbad")));
}

} // namespace
