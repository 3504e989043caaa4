#include "Platform/Keyboard.h"

#include <utility>

namespace Platform {

namespace {

std::function<bool(int)>& Provider() {
    static std::function<bool(int)> provider;
    return provider;
}

} // namespace

bool IsKeyDown(int keyCode) {
    const auto& provider = Provider();
    return provider && provider(keyCode);
}

void SetKeyStateProvider(std::function<bool(int)> provider) {
    Provider() = std::move(provider);
}

} // namespace Platform
