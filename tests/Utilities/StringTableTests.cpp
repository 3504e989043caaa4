#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "Utilities/StringTable.h"

namespace {

// The strings in the order of the offsets table.
std::vector<std::string> InTableOrder(const StringTable& table) {
    std::vector<std::string> strings;
    const SInt64* offsets = reinterpret_cast<const SInt64*>(*table.offsets);
    for (SInt32 i = 0; i < table.count; ++i)
        strings.push_back(*table.pool + offsets[i]);
    return strings;
}

TEST(StringTable, InterningGivesOneTokenPerTextAndKeepsTheTableSorted) {
    const std::vector<std::string> given = {"wheel", "staff", "root",  "admin", "",
                                            "Staff", "root",  "staff", "a"};
    const std::vector<std::string> unique = {"", "Staff", "a", "admin", "root", "staff", "wheel"};
    std::vector<std::vector<std::string>> orders;
    for (size_t r = 0; r < given.size(); ++r) {
        orders.push_back(given);
        std::rotate(orders.back().begin(), orders.back().begin() + r, orders.back().end());
    }
    orders.push_back(unique);
    orders.push_back(std::vector<std::string>(unique.rbegin(), unique.rend()));
    for (auto& names : orders) {
        StringTable table;
        std::vector<UInt32> tokens;
        for (auto& name : names)
            tokens.push_back(string_table_intern(table, name.c_str()));
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_NE(tokens[i], 0u);
            EXPECT_STREQ(string_table_get(table, tokens[i]), names[i].c_str());
            for (size_t j = 0; j < names.size(); ++j)
                EXPECT_EQ(tokens[i] == tokens[j], names[i] == names[j]);
        }
        ASSERT_EQ(table.count, SInt32(unique.size()));
        ASSERT_EQ(InTableOrder(table), unique);
        // Every string and its NUL is in the pool once.
        EXPECT_EQ(GetHandleSize(table.pool), 32);
    }
}

TEST(StringTable, TokensOutsideThePoolNameNothing) {
    StringTable table;
    EXPECT_EQ(string_table_get(table, 1), nullptr);
    UInt32 first = string_table_intern(table, "owner");
    UInt32 second = string_table_intern(table, "group");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 7u);
    EXPECT_EQ(string_table_get(table, 0), nullptr);
    EXPECT_STREQ(string_table_get(table, 12), ""); // the pool's last NUL
    EXPECT_EQ(string_table_get(table, 13), nullptr);
    EXPECT_EQ(string_table_get(table, 0xFFFFFFFF), nullptr);
}

TEST(StringTable, APoolThatCannotGrowGivesNoToken) {
    StringTable table;
    UInt32 kept = string_table_intern(table, "kept");
    const Size largest = Platform::SetLargestHandleSize(10);
    EXPECT_EQ(string_table_intern(table, "far too long to fit"), 0u);
    EXPECT_EQ(string_table_intern(table, "kept"), kept); // found without growing
    Platform::SetLargestHandleSize(largest);
    EXPECT_EQ(table.count, 1);
    EXPECT_EQ(GetHandleSize(table.pool), 5);
    EXPECT_STREQ(string_table_get(table, kept), "kept");
    EXPECT_NE(string_table_intern(table, "far too long to fit"), 0u);
    EXPECT_EQ(InTableOrder(table), (std::vector<std::string>{"far too long to fit", "kept"}));
}

} // namespace
