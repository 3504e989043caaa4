// Stands in for finding a system bundle by its identifier and a symbol in it by name. On Linux a
// bundle identifier names a shared library, opened with the dynamic loader on the first look-up
// and never closed. The platform's own bundles (security, IOKit, application and core services)
// have no library here: their symbols are absent, and callers take their fallbacks, except the TLS
// context functions of the security bundle, which Platform/SocketStream.h provides.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// The library that stands for a bundle identifier, or null when no library has that identifier.
const char* LibraryForBundle(const std::string& bundleIdentifier);

enum class SymbolKind { function, data };

// The address of a symbol of the bundle, or null when the bundle or the symbol is missing. No
// name is looked up in a missing bundle.
void* LookUpBundleSymbol(const std::string& bundleIdentifier, const std::string& symbolName, SymbolKind kind);

// How many look-ups have run in this process (for diagnostics and tests).
std::size_t BundleLookUpCount();

} // namespace Platform
