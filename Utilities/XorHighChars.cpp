#include "Utilities/XorHighChars.h"

namespace {

// High bit clear, so a scrambled byte keeps its high bit and a second pass restores it.
constexpr unsigned char kHighCharsKey = 0x5A;

} // namespace

std::string XorHighChars(const std::string& text) {
    std::string result(text);
    for (char& c : result) {
        auto byte = static_cast<unsigned char>(c);
        if (byte & 0x80)
            c = static_cast<char>(byte ^ kHighCharsKey);
    }
    return result;
}
