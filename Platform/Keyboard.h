// Stands in for the platform's keyboard map: whether a key is held at this moment. On Linux the
// windows layer knows the modifier state; it installs a provider that answers for a key code of the
// platform's map (58 left Option, 61 right Option, ...). Without a provider (headless, tests) every
// key is up. Main thread only.
#pragma once

#include <functional>

namespace Platform {

bool IsKeyDown(int keyCode);

// Replaces the provider; an empty function removes it.
void SetKeyStateProvider(std::function<bool(int)> provider);

} // namespace Platform
