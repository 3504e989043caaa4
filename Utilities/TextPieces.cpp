/*
 * Cuts marked pieces out of a text in order, the caller's position moving only on success so that
 * the next call resumes after the last piece, and tests how a text starts or ends.
 */
#include "Utilities/TextPieces.h"

namespace Utilities {

bool TextBetween(const std::string& text, size_t* from, const std::string& before, const std::string& after,
                 std::string* piece) {
    const size_t start = text.find(before, *from);
    if (start == std::string::npos)
        return false;
    const size_t pieceStart = start + before.size();
    const size_t end = text.find(after, pieceStart);
    if (end == std::string::npos)
        return false;
    *piece = text.substr(pieceStart, end - pieceStart);
    *from = end + after.size();
    return true;
}

bool TextStartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool TextEndsWith(const std::string& text, const std::string& end) {
    // The size test must come first: for an end longer than the text the subtraction would wrap
    // and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace Utilities
