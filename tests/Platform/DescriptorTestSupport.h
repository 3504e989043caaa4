// What the descriptor tests share: a descriptor's type and bytes as texts to compare.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "Platform/AppleEvents.h"

// The type as "'abcd'".
inline std::string Type(DescType type) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = char((type >> (8 * (3 - i))) & 0xFF);
    return "'" + text + "'";
}

// The value's bytes in host order.
template <typename T> std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The descriptor's data.
inline std::string Data(const AEDesc& desc) {
    std::string bytes(size_t(AEGetDescDataSize(&desc)), '\0');
    EXPECT_EQ(AEGetDescData(&desc, &bytes[0], Size(bytes.size())), noErr);
    return bytes;
}
