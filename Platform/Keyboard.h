// Stands in for the platform's keyboard map: whether a key is held at this moment. On Linux the
// windows layer knows the modifier state; it installs a provider (SetKeyStateProvider,
// UpwardCalls.h) that answers for a key code of the platform's map (58 left Option, 61 right
// Option, ...). Without a provider (headless, tests) every key is up. Main thread only.
#pragma once

#include "Platform/UpwardCalls.h"

namespace Platform {

bool IsKeyDown(int keyCode);

} // namespace Platform
