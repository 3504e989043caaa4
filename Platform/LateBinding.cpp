#include "Platform/LateBinding.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>

#include "Platform/SocketStream.h"

namespace Platform {

namespace {

struct BundleLibrary {
    const char* bundleIdentifier;
    const char* library; // null: the bundle exists only on the platform
};

const BundleLibrary kBundleLibraries[] = {
    {"com.apple.security", nullptr},
    {"com.apple.framework.IOKit", nullptr},
    {"com.apple.ApplicationServices", nullptr},
    {"com.apple.CoreServices", nullptr},
    // C library functions newer than the oldest supported system (pidfd_open, ...).
    {"org.gnu.libc", "libc.so.6"},
    {"org.gnu.libm", "libm.so.6"},
    // The freedesktop sound-theme player of the task-complete sounds, where it is installed.
    {"org.freedesktop.libcanberra", "libcanberra.so.0"},
};

// Functions of the platform's bundles that this layer stands in for itself.
struct BuiltInSymbol {
    const char* bundleIdentifier;
    const char* symbolName;
    void* address;
};

const BuiltInSymbol kBuiltInSymbols[] = {
    {"com.apple.security", "SSLSetProtocolVersionMin", reinterpret_cast<void*>(&SSLSetProtocolVersionMin)},
    {"com.apple.security", "SSLSetProtocolVersionMax", reinterpret_cast<void*>(&SSLSetProtocolVersionMax)},
    {"com.apple.security", "SSLGetPeerID", reinterpret_cast<void*>(&SSLGetPeerID)},
    {"com.apple.security", "SSLSetPeerID", reinterpret_cast<void*>(&SSLSetPeerID)},
};

std::atomic<std::size_t> sLookUpCount{0};

// Whether the address lies in the library itself: the loader also searches the libraries it
// depends on, whose symbols are not this bundle's.
bool DefinedIn(void* handle, const void* address) {
    link_map* library = nullptr;
    Dl_info info;
    return dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library && dladdr(address, &info) != 0 &&
           info.dli_fname && std::strcmp(info.dli_fname, library->l_name) == 0;
}

} // namespace

const char* LibraryForBundle(const std::string& bundleIdentifier) {
    for (const BundleLibrary& entry : kBundleLibraries)
        if (bundleIdentifier == entry.bundleIdentifier)
            return entry.library;
    return nullptr;
}

void* LookUpBundleSymbol(const std::string& bundleIdentifier, const std::string& symbolName,
                         SymbolKind kind) {
    ++sLookUpCount;
    if (kind == SymbolKind::function)
        for (const BuiltInSymbol& entry : kBuiltInSymbols)
            if (bundleIdentifier == entry.bundleIdentifier && symbolName == entry.symbolName)
                return entry.address;
    const char* library = LibraryForBundle(bundleIdentifier);
    if (!library)
        return nullptr;
    // Never closed: bound addresses stay valid for the life of the process.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    void* address = dlsym(handle, symbolName.c_str());
    if (!address || !DefinedIn(handle, address))
        return nullptr;
    if (kind != SymbolKind::data)
        return address;
    // A variable that the program refers to directly lives in the program as a copy, and the
    // library's own code then uses that copy; the library's original would be stale. The global
    // binding is the one the library uses.
    if (void* global = dlsym(RTLD_DEFAULT, symbolName.c_str()))
        return global;
    return address;
}

std::size_t BundleLookUpCount() {
    return sLookUpCount;
}

} // namespace Platform
