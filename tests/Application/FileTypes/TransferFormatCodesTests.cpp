/*
 * Checks the conversions between the numeric transfer format codes, the four-character menu
 * commands and the abstract types, in both directions. The conversions lose detail: several codes
 * share a command, and several send plain data, so the tables state what comes back and not just
 * that something does. Bad input gives a fallback instead of an error, and the tests watch the
 * shared transcript to see whether a note was written. The type tests use a small system source of
 * their own and reset the registry around each test.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Utilities/Transcript.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"

namespace {

// What the transcript received while write ran; its line ends are CR.
template <class Write> std::string TranscriptOf(const Write& write) {
    // The transcript is shared and may already hold text from other tests. The length of the old
    // text marks where the new part begins.
    const std::string before = GetTranscriptWindow().Text();
    write();
    return GetTranscriptWindow().Text().substr(before.size());
}

TEST(TransferFormatCodes, OnlyOneToFourteenAreCodes) {
    // Values on both sides of the range, plus one well above it.
    for (int code : {-1, 0, 15, 31})
        EXPECT_FALSE(IsValidFormatCode(code)) << code;
    for (int code = TEXT_FORMAT; code <= TAR_GZIP_FORMAT; ++code)
        EXPECT_TRUE(IsValidFormatCode(code)) << code;
}

// Each format command gives the code it stands for, silently; anything else is noted and gives the
// raw format, which 'fBIN' gives without a note.
TEST(TransferFormatCodes, CommandsGiveTheirCodeAndOthersAreNotedAsRawData) {
    struct Case {
        OSType command;
        int code;
        const char* transcript;
    };
    // Case counts: 'fbin' is not 'fBIN'. It gives the same code 4, but with a note. The number in
    // the note is in hexadecimal without leading zeros, so 0 appears as 0x0.
    const Case cases[] = {
        {MakeFourCharCode("fTXT"), 1, ""},
        {MakeFourCharCode("fMBN"), 3, ""},
        {MakeFourCharCode("fBIN"), 4, ""},
        {MakeFourCharCode("fHQX"), 5, ""},
        {MakeFourCharCode("fAPS"), 6, ""},
        {MakeFourCharCode("fAUT"), 9, ""},
        {MakeFourCharCode("fSTX"), 11, ""},
        {MakeFourCharCode("fGZP"), 12, ""},
        {MakeFourCharCode("fZIP"), 13, ""},
        {MakeFourCharCode("fTRG"), 14, ""},
        {MakeFourCharCode("abcd"), 4, "CommandToFormatCode(): not IsValidFormatCommand(0x61626364)\r"},
        {MakeFourCharCode("fbin"), 4, "CommandToFormatCode(): not IsValidFormatCommand(0x6662696e)\r"},
        {0xFFFFFFFF, 4, "CommandToFormatCode(): not IsValidFormatCommand(0xffffffff)\r"},
        {0, 4, "CommandToFormatCode(): not IsValidFormatCommand(0x0)\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // 0 is no valid code, so the comparison below fails if the conversion never ran.
        int code = 0;
        EXPECT_EQ(TranscriptOf([&] { code = CommandToFormatCode(c.command); }), c.transcript);
        EXPECT_EQ(code, c.code);
        // An empty transcript text in the table also marks the command as valid, so the row needs
        // no extra field.
        EXPECT_EQ(IsValidFormatCommand(c.command), *c.transcript == 0);
    }
}

// The variants that share a command come back as the code the command stands for.
TEST(TransferFormatCodes, ACodeToItsCommandAndBackIsTheCommandsOwnCode) {
    // Indexed by code - 1. Code 2 comes back as 1, and 7, 8 and 10 come back as 3, because they
    // share the commands of those codes.
    const int expected[] = {1, 1, 3, 4, 5, 6, 3, 3, 9, 3, 11, 12, 13, 14};
    for (int code = TEXT_FORMAT; code <= TAR_GZIP_FORMAT; ++code) {
        SCOPED_TRACE(code);
        // Both conversions run inside the lambda, so neither of them may write a note for a valid
        // code.
        EXPECT_EQ(TranscriptOf(
                      [&] { EXPECT_EQ(CommandToFormatCode(FormatCodeToCommand(code)), expected[code - 1]); }),
                  "");
    }
}

// A system that declares HTML as text, so that a type conforming to text but not text is at hand.
class HTMLIsTextSource : public SystemTypeSource {
public:
    boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string& identifier) const override {
        if (identifier != "public.html")
            return boost::none;
        SystemTypeDeclaration declaration;
        // This one declaration makes public.html conform to public.text while its identifier
        // differs, which the exact match test needs.
        declaration.mConformsTo = {"public.text"};
        return declaration;
    }
    boost::optional<std::string> PreferredIdentifierForExtension(const std::string&,
                                                                 const std::string&) const override {
        return boost::none;
    }
    boost::optional<std::string> PreferredIdentifierForFileType(OSType, const std::string&) const override {
        return boost::none;
    }
};

class TransferFormatTypes : public testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, then the source, then the refresh, so that types are looked up
        // again with the HTML declaration in place.
        ResetTypeRegistry();
        SetSystemTypeSource(std::make_shared<HTMLIsTextSource>());
        AbstractType::Registry::Refresh();
    }
    void TearDown() override {
        ResetTypeRegistry();
        AbstractType::Registry::Refresh();
    }
};

TEST_F(TransferFormatTypes, EachCodeSendsItsTypeAndTheVariantsSendData) {
    struct Case {
        int code;
        const char* identifier;
    };
    // Codes 2, 7, 8 and 10 send public.data although they share commands with 1 and 3. The numbers
    // outside the range, 0, 15 and -1, give data too, without a note. Code 9 is left out here
    // because it stands for no type.
    const Case cases[] = {
        {1, "public.text"},
        {2, "public.data"},
        {3, "com.apple.macbinary-archive"},
        {4, "public.data"},
        {5, "com.apple.binhex-archive"},
        {6, "com.ostrel.applesingle"},
        {7, "public.data"},
        {8, "public.data"},
        {10, "public.data"}, // MacBinary II is read as MacBinary, but not sent as its type
        {11, "com.stuffit.archive.sitx"},
        {12, "org.gnu.gnu-zip-archive"},
        {13, "public.zip-archive"},
        {14, "org.gnu.gnu-zip-tar-archive"},
        {0, "public.data"},
        {15, "public.data"},
        {-1, "public.data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(
            TranscriptOf([&] { EXPECT_EQ(FormatCodeToAbstractType(c.code).GetIdentifier(), c.identifier); }),
            "");
    }
}

TEST_F(TransferFormatTypes, TheAutomaticFormatHasNoTypeUntilItIsResolved) {
    try {
        FormatCodeToAbstractType(AUTOMATIC_FORMAT);
        // Reached only when no exception was thrown; without it the test would pass silently.
        FAIL() << "no assertion";
    } catch (const std::logic_error& error) {
        // Looks for the condition inside the message and leaves the text around it open.
        EXPECT_NE(std::string(error.what()).find("Assertion (inFormatCode != AUTOMATIC_FORMAT) failed"),
                  std::string::npos)
            << error.what();
    }
}

// Only an identical identifier counts: a type that merely conforms to text, or a variant's data
// type, is raw data.
TEST_F(TransferFormatTypes, ATypeGivesTheCodeOfExactlyItsIdentifier) {
    // Makes sure of the premise: if HTML did not conform to text here, its row below would not
    // show that conformance is ignored.
    ASSERT_TRUE(AbstractType("public.html").ConformsTo(AbstractType("public.text")));
    struct Case {
        const char* identifier;
        int code;
    };
    // The first eight rows are the types that have a code of their own. "PUBLIC.TEXT" gives 4
    // because identifiers are compared with regard to case.
    const Case cases[] = {
        {"public.text", 1},
        {"com.apple.macbinary-archive", 3},
        {"com.apple.binhex-archive", 5},
        {"com.ostrel.applesingle", 6},
        {"com.stuffit.archive.sitx", 11},
        {"org.gnu.gnu-zip-archive", 12},
        {"public.zip-archive", 13},
        {"org.gnu.gnu-zip-tar-archive", 14},
        {"public.html", 4},
        {"public.data", 4},
        {"com.stuffit.archive.sit", 4},
        {"com.ostrel.machost", 4},
        {"PUBLIC.TEXT", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(AbstractTypeToFormatCode(AbstractType(c.identifier)), c.code);
    }
}

} // namespace
