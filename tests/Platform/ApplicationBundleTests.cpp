/*
 * Checks how a bundle parses its strings tables, finds itself from the running program's path, and
 * picks a localized string by language, falling back to the development region and then to the
 * caller's default.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/ApplicationBundle.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Bundle, StringsFiles) {
    auto table = Platform::ParseStringsFile("\xEF\xBB\xBF/* a comment */\n"
                                            "// another\n"
                                            "\"plain\" = \"text\";\n"
                                            "\"escapes\"=\"tab\\there \\\"quoted\\\" \\\\ \\n end\";\n"
                                            "\"unicode\" = \"\\U00e9 \\ud83d\\ude00\";\n"
                                            "\"self\";\n"
                                            "\"broken\" = \"no semicolon\"\n"
                                            "\"after\" = \"lost\";\n");
    EXPECT_EQ(table["plain"], "text");
    EXPECT_EQ(table["escapes"], "tab\there \"quoted\" \\ \n end");
    EXPECT_EQ(table["unicode"], "\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(table["self"], "self");
    // Parsing ends at the entry without its semicolon, keeping those before it. count() is used
    // since operator[] would insert the key.
    EXPECT_EQ(table.count("broken"), 0u);
    EXPECT_EQ(table.count("after"), 0u);
}

TEST(Bundle, TheBuildTreeBundleIsFoundFromTheProgramsPath) {
    auto bundle = Platform::Bundle::Main();
    EXPECT_EQ(bundle->Identifier(), "com.ostrel.Quarn");
    EXPECT_EQ(bundle->InfoString("CFBundleName"), std::string("Quarn"));
    // The slash is compared too, so that a sibling folder whose name merely begins with the
    // bundle's doesn't match.
    EXPECT_EQ(
        Platform::Bundle::ProcessExecutablePath().compare(0, bundle->Path().size() + 1, bundle->Path() + "/"),
        0);
}

TEST(Bundle, TablesByLanguageWithTheKeyWhenMissing) {
    std::string folder =
        TestSupport::UseTestBundle({{"Localizable", "\"Get\" = \"Get\";\n\"Put\" = \"Put\";"}});
    mkdir((folder + "/resources/de.lproj").c_str(), 0700);
    TestSupport::WriteWholeFile(folder + "/resources/de.lproj/Localizable.strings", "\"Get\" = \"Holen\";");
    // de_DE has no folder of its own here, so de.lproj must serve it.
    ScopedEnvironment languages({{"LANGUAGE", "de_DE:en"}});
    Platform::Bundle german(folder);
    EXPECT_EQ(german.LocalizedString("Get", "missing"), "Holen");
    EXPECT_EQ(german.LocalizedString("Put", "missing"), "Put"); // from the development region
    EXPECT_EQ(german.LocalizedString("Quit", "missing"), "missing");
    // "Get" is in Localizable, but a lookup in another table doesn't fall back to that one.
    EXPECT_EQ(german.LocalizedString("Get", "missing", "ErrorMessages"), "missing");
}

} // namespace
