// The handler of boost's own checks (a null shared pointer dereferenced, an empty optional read):
// the whole program is built with BOOST_ENABLE_ASSERT_HANDLER, so every layer from this one up
// reports through boost::assertion_failed, defined here. The error model above installs the
// program's assertion routine; until then a failed check throws std::logic_error with the same text.
#pragma once

namespace Platform {

using AssertionRoutine = void (*)(const char* condition, const char* function, const char* file, long line);

void SetAssertionRoutine(AssertionRoutine routine);

} // namespace Platform
