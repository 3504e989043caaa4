// The handler of boost's own checks (a null shared pointer dereferenced, an empty optional read):
// the whole program is built with BOOST_ENABLE_ASSERT_HANDLER, so every layer from this one up
// reports through boost::assertion_failed, defined here. The error model above installs the
// program's assertion routine (SetAssertionRoutine, UpwardCalls.h); until then a failed check
// throws std::logic_error with the same text.
#pragma once

#include "Platform/UpwardCalls.h"
