#include <string>

#include <gtest/gtest.h>

#include "Utilities/ArgumentVector.h"

namespace {

TEST(ArgumentVector, GrowsByTenAndStaysNullTerminated) {
    ArgumentVector arguments;
    EXPECT_EQ(arguments.GetCount(), 0);
    EXPECT_EQ(arguments.GetCapacity(), 10);
    EXPECT_EQ(arguments.Get()[0], nullptr);

    // The terminating null needs a slot of its own, so the tenth string already grows the array.
    const SInt32 capacities[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 20, 20,
                                 20, 20, 20, 20, 20, 20, 20, 20, 30, 30};
    for (int i = 0; i < 21; ++i) {
        std::string text = "arg" + std::to_string(i);
        arguments.Append(text.c_str());
        text[0] = 'X'; // the vector holds its own copy
        EXPECT_EQ(arguments.GetCount(), i + 1);
        EXPECT_EQ(arguments.GetCapacity(), capacities[i]) << "after " << i + 1;
        ASSERT_EQ(arguments.Get()[i + 1], nullptr) << "after " << i + 1;
    }
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(arguments.Get()[i], "arg" + std::to_string(i));
}

} // namespace
