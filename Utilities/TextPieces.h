// Taking apart the texts other programs print (ssh's warnings and questions): pieces between
// markers, found in order.
#pragma once

#include <cstddef>
#include <string>

namespace Utilities {

// The text from the end of the first before at or after *from to the next after; *from then moves
// past after. False, with nothing changed, when either marker is missing. An empty before starts
// the piece at *from.
bool TextBetween(const std::string& text, size_t* from, const std::string& before, const std::string& after,
                 std::string* piece);

bool TextStartsWith(const std::string& text, const std::string& start);
bool TextEndsWith(const std::string& text, const std::string& end);

} // namespace Utilities
