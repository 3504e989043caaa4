/*
 * Checks which types file names and four-character codes get when the registry asks the real
 * system declarations. The fixture points the XDG folders at an empty data home and /usr/share,
 * installs the declarations and reloads the registry; the tests then look types up and compare
 * identifiers and conformance. Names that no declaration covers must get dynamic types that stay
 * the same from one look-up to the next. The results depend on the MIME database installed on the
 * machine.
 */
#include <gtest/gtest.h>

#include <string>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeDeclarations.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

typedef AbstractType::Registry Registry;

// The registry over the system's own declarations: our identifier table and the shared-mime-info
// database of the machine, with an empty data home of the test's own.
class SystemTypeDeclarationsTest : public testing::Test {
protected:
    SystemTypeDeclarationsTest()
        : mDataHome(TestSupport::MakeTemporaryFolder("system-types")),
          mEnvironment({{"XDG_DATA_HOME", mDataHome.c_str()}, {"XDG_DATA_DIRS", "/usr/share"}}) {}

    void SetUp() override {
        // The reload comes after the installation, so that no type worked out from an earlier
        // source remains.
        InstallSystemTypeDeclarations();
        Registry::Reload();
    }
    void TearDown() override {
        SetSystemTypeSource(nullptr);
        Registry::Reload();
    }

    // Must stay declared before mEnvironment: members are initialised in this order, and the
    // environment is built from this string's characters.
    const std::string mDataHome;
    ScopedEnvironment mEnvironment;
};

TEST_F(SystemTypeDeclarationsTest, NamesGetTheTypesTheSystemDeclares) {
    const LazyType data("public.data");
    struct Case {
        const char* name;
        const char* identifier;
        const char* conformsTo;
    } const cases[] = {
        {"photo.png", "public.png", "public.image"},
        {"notes.txt", "public.plain-text", "public.text"},
        {"archive.hqx", "com.apple.binhex-archive", "public.data"},
        // Capitals find the same type through the system's lower case.
        {"PHOTO.PNG", "public.png", "public.image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AbstractType type = AbstractType::ForFileName(c.name, data);
        EXPECT_EQ(type.GetIdentifier(), c.identifier);
        // A declared type must be found, not a dynamic one that happens to conform to the same
        // super type.
        EXPECT_FALSE(type.IsDynamic());
        EXPECT_TRUE(type.ConformsTo(AbstractType(c.conformsTo)));
        EXPECT_TRUE(type.ConformsTo(AbstractType("public.data")));
    }
}

// Names nobody declares get the registry's own dynamic types, one per extension and fallback.
TEST_F(SystemTypeDeclarationsTest, UndeclaredNamesShareTheirDynamicType) {
    const LazyType data("public.data");
    const AbstractType readme = AbstractType::ForFileName("README", data);
    EXPECT_TRUE(readme.IsDynamic());
    // The prefix "com.ostrel.Quarn.dyn." is 21 characters long; what follows it is left open.
    EXPECT_EQ(readme.GetIdentifier().compare(0, 21, "com.ostrel.Quarn.dyn."), 0) << readme.GetIdentifier();
    EXPECT_EQ(AbstractType::ForFileName("README", data).GetIdentifier(), readme.GetIdentifier());
    EXPECT_TRUE(readme.ConformsTo(AbstractType("com.ostrel.unknown-file")));
    const AbstractType odd = AbstractType::ForFileName("x.qzxw", data);
    EXPECT_TRUE(odd.IsDynamic());
    EXPECT_NE(odd.GetIdentifier(), readme.GetIdentifier());
    // The part before the dot plays no role: "x.qzxw" and "y.qzxw" share one type through their
    // extension.
    EXPECT_EQ(AbstractType::ForFileName("y.qzxw", data).GetIdentifier(), odd.GetIdentifier());
}

TEST_F(SystemTypeDeclarationsTest, FourCharacterCodesGiveTheirTypes) {
    const AbstractType text = AbstractType::ForFileType(0x54455854, LazyType("public.data")); // 'TEXT';
    EXPECT_EQ(text.GetIdentifier(), "public.plain-text");
}

} // namespace
