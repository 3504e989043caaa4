#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Application/Items/TransferMode.h"

namespace {

TEST(TransferModeTest, ListAnswersByIdentifierAndByCode) {
    struct Case {
        const char* identifier;
        UInt32 code;
        OSType tag;
    };
    const Case cases[] = {
        {"Automatic", 1, MakeFourCharCode("tAut")},
        {"Text", 2, MakeFourCharCode("tTxt")},
        {"Binary", 3, MakeFourCharCode("tBin")},
        {"AutomaticFromQuarn4", 0, MakeFourCharCode("tAut")},
    };
    ASSERT_EQ(GetTransferModes().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const TransferMode& entry = GetTransferModes()[i];
        EXPECT_EQ(entry.GetIdentifier(), c.identifier);
        EXPECT_EQ(entry.GetCode(), c.code) << c.identifier;
        EXPECT_EQ(entry.GetTag(), c.tag) << c.identifier;
        // The look-ups give the list's own entry, not a copy.
        EXPECT_EQ(&TransferMode::WithIdentifier(c.identifier), &entry);
        EXPECT_EQ(&TransferMode::WithCode(c.code), &entry) << c.code;
    }
    EXPECT_EQ(TransferMode::Automatic, TransferMode::WithCode(1));
    EXPECT_EQ(TransferMode::Text, TransferMode::WithCode(2));
    EXPECT_EQ(TransferMode::Binary, TransferMode::WithCode(3));
}

TEST(TransferModeTest, ModesCompareByIdentifierOnly) {
    const TransferMode& legacy = TransferMode::WithCode(0);
    EXPECT_EQ(legacy.GetIdentifier(), "AutomaticFromQuarn4");
    EXPECT_EQ(legacy.GetTag(), TransferMode::Automatic.GetTag());
    EXPECT_NE(legacy, TransferMode::Automatic);

    const TransferMode copy = TransferMode::Text;
    EXPECT_EQ(copy, TransferMode::Text);
    EXPECT_EQ(copy.GetCode(), 2u);
    EXPECT_EQ(copy.GetTag(), TransferMode::Text.GetTag());
    EXPECT_NE(copy, TransferMode::Binary);
}

TEST(TransferModeTest, UnknownIdentifiersAndCodesFailTheAssertion) {
    for (const char* identifier : {"text", "", "Automatic ", "BINARY"}) {
        try {
            TransferMode::WithIdentifier(identifier);
            ADD_FAILURE() << "found a mode for \"" << identifier << "\"";
        } catch (const std::logic_error& error) {
            EXPECT_NE(std::string(error.what()).find("Assertion (found != GetTransferModes().end())"),
                      std::string::npos)
                << error.what();
        }
    }
    for (UInt32 code : {4u, 5u, 0xFFFFFFFFu})
        EXPECT_THROW(TransferMode::WithCode(code), std::logic_error) << code;
}

} // namespace
