/*
 * Tests the string look-up against small bundles made for each case: found, missing and marked
 * entries, kept answers, formats and the conversion of platform strings. Use installs a new main
 * bundle with the Localizable table given by the test and a fixed ErrorMessages table, and the
 * look-ups that follow read from it until the next Use.
 */
#include <cstring>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Utilities/CFHolders.h"
#include "Utilities/Localize.h"
#include "tests/support/TestSupport.h"

namespace {

class LocalizeTest : public testing::Test {
protected:
    void Use(const std::string& localizable) {
        TestSupport::UseTestBundle(
            {{"Localizable", localizable}, {"ErrorMessages", "\"a\" = \"from errors\";"}});
    }
};

TEST_F(LocalizeTest, LookUpAndItsFallbacks) {
    // An entry whose text is the "Not localized" marker counts as missing, so the look-up falls
    // back to the key.
    Use("/* Menu item */\n\"Get\" = \"Holen\";\n"
        "\"Hidden\" = \"Not localized (E6DDBA61-0EB0-414E-B52A-2116824781D7)\";\n"
        "\"caf\\u00e9\" = \"Kaffee \\\"stark\\\"\";\n");
    EXPECT_EQ(Localize("Get", "Menu item"), "Holen");
    EXPECT_EQ(Localize("%s KB (%s bytes)", "Byte count"), "%s KB (%s bytes)");
    EXPECT_EQ(TryLocalizeString("Hidden"), boost::none);
    EXPECT_EQ(LocalizeString("Hidden"), "Hidden");
    EXPECT_EQ(LocalizeString(""), "");
    EXPECT_EQ(LocalizeString("caf\xC3\xA9"), "Kaffee \"stark\"");
    EXPECT_EQ(TryLocalizeString("caf\xE9"), boost::none); // not UTF-8
    EXPECT_EQ(Unlocalized("Get", "Menu item"), "Get");
    EXPECT_EQ(TryLocalizeStringFromTable("ErrorMessages", "a"), std::string("from errors"));
    // This key exists only in ErrorMessages, and the plain look-up does not search that table.
    EXPECT_EQ(TryLocalizeString("a"), boost::none);
}

// Localize keeps its answers: they follow a change of the main bundle (another language), and a
// key asked again gives what the bundle of the moment says.
TEST_F(LocalizeTest, KeptAnswersFollowTheMainBundle) {
    const char* const key = "Getting %1%";
    Use("\"Getting %1%\" = \"Hole %1%\";");
    EXPECT_EQ(Localize(key, "status"), "Hole %1%");
    EXPECT_EQ(Localize(key, "status"), "Hole %1%");
    EXPECT_EQ(Localize("Not in the table", "status"), "Not in the table");
    Use("\"Getting %1%\" = \"R\u00e9cup\u00e9ration de %1%\";\n\"Not in the table\" = \"Nun darin\";");
    // The literal is split because a hex escape takes every hex digit that follows: \xA9 would
    // swallow the c of "cup".
    EXPECT_EQ(Localize(key, "status"), "R\xC3\xA9"
                                       "cup\xC3\xA9ration de %1%");
    EXPECT_EQ(Localize("Not in the table", "status"), "Nun darin");
    Use("");
    EXPECT_EQ(Localize(key, "status"), key);
    EXPECT_EQ(LocalizeString(key), key);
    // A key is its text, not where the text lies: one buffer holding one key, then another.
    Use("\"Getting %1%\" = \"Hole %1%\";\n\"Putting %1%\" = \"Lege %1%\";");
    char buffer[32] = "Getting %1%";
    EXPECT_EQ(Localize(buffer, "status"), "Hole %1%");
    EXPECT_EQ(Localize(buffer, "status"), "Hole %1%");
    // The new key has the same address and the same length, 11 characters, as the one before, so
    // only comparing the text can show the change.
    strcpy(buffer, "Putting %1%");
    EXPECT_EQ(Localize(buffer, "status"), "Lege %1%");
    strcpy(buffer, "Getting %1%");
    EXPECT_EQ(Localize(buffer, "status"), "Hole %1%");
    strcpy(buffer, "Elsewhere");
    EXPECT_EQ(Localize(buffer, "status"), "Elsewhere");
}

TEST_F(LocalizeTest, FormattingWithAFirstArgument) {
    // An entry with the number already in its key, such as "1 files", is used when the table has
    // it, so a language can word that number by itself. Otherwise the entry for the pattern is
    // used, and without one the key itself is formatted.
    struct Case {
        const char* table;
        const char* key;
        int first;
        const char* next; // fed by the caller, or null
        const char* expected;
    } cases[] = {
        {"\"1 files\" = \"one file\";", "%1% files", 1, nullptr, "one file"},
        {"\"%1% files\" = \"%1% Dateien\";", "%1% files", 1, nullptr, "1 Dateien"},
        {"", "%1% files", 1, nullptr, "1 files"},
        {"\"3 of %2%\" = \"drei von %2%\";", "%1% of %2%", 3, "9", "drei von 9"},
        {"\"%1% of %2%\" = \"%1% von %2%\";", "%1% of %2%", 3, "9", "3 von 9"},
        {"", "%1% of %2%", 3, "9", "3 of 9"},
    };
    for (auto& c : cases) {
        Use(c.table);
        // The first argument is already fed, so the caller goes on with %2%, even when the text
        // found has no %1% left, as in "drei von %2%".
        boost::format f = LocalizedFormat(std::string(c.key), c.first);
        if (c.next)
            f % c.next;
        EXPECT_EQ(f.str(), c.expected) << c.key << " with " << c.table;
    }
}

TEST_F(LocalizeTest, PlatformStringsAsUTF8) {
    Utilities::CFStringRef text = Utilities::MakeCFString("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    EXPECT_EQ(CFStringToStdString(text.get()), "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    EXPECT_EQ(CFStringGetLength(text.get()), 7); // UTF-16 units: the emoji takes two
    EXPECT_EQ(CFStringToStdString(Utilities::MakeCFString("").get()), "");
}

} // namespace
