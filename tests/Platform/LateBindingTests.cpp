#include <cstdio>

#include <gtest/gtest.h>

#include "Platform/LateBinding.h"

namespace {

TEST(LateBinding, PlatformBundlesHaveNoLibraryAndTheirSymbolsAreAbsent) {
    for (const char* bundle :
         {"com.apple.security", "com.apple.framework.IOKit", "com.apple.ApplicationServices",
          "com.apple.CoreServices", "org.example.none", ""}) {
        SCOPED_TRACE(bundle);
        EXPECT_EQ(Platform::LibraryForBundle(bundle), nullptr);
        // Names that do exist in the C library stay unbound under these identifiers.
        EXPECT_EQ(Platform::LookUpBundleSymbol(bundle, "abs", Platform::SymbolKind::function), nullptr);
        EXPECT_EQ(Platform::LookUpBundleSymbol(bundle, "optind", Platform::SymbolKind::data), nullptr);
    }
}

TEST(LateBinding, TheSecurityBundlesTLSContextCallsAreThisLayersOwn) {
    for (const char* name :
         {"SSLSetProtocolVersionMin", "SSLSetProtocolVersionMax", "SSLGetPeerID", "SSLSetPeerID"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(Platform::LookUpBundleSymbol("com.apple.security", name, Platform::SymbolKind::function),
                  nullptr);
        EXPECT_EQ(
            Platform::LookUpBundleSymbol("com.apple.CoreServices", name, Platform::SymbolKind::function),
            nullptr);
    }
    EXPECT_EQ(
        Platform::LookUpBundleSymbol("com.apple.security", "SSLHandshake", Platform::SymbolKind::function),
        nullptr);
}

TEST(LateBinding, LinuxLibrariesBindTheirSymbols) {
    EXPECT_STREQ(Platform::LibraryForBundle("org.gnu.libc"), "libc.so.6");
    EXPECT_STREQ(Platform::LibraryForBundle("org.gnu.libm"), "libm.so.6");
    EXPECT_NE(Platform::LookUpBundleSymbol("org.gnu.libm", "cos", Platform::SymbolKind::function), nullptr);
    EXPECT_EQ(
        Platform::LookUpBundleSymbol("org.gnu.libm", "QuarnNoSuchFunction", Platform::SymbolKind::function),
        nullptr);
    // A variable of the library that the program refers to: the program's copy.
    EXPECT_EQ(Platform::LookUpBundleSymbol("org.gnu.libc", "stderr", Platform::SymbolKind::data),
              static_cast<void*>(&stderr));
    // The symbol must be the library's own, even where another library has one of that name.
    EXPECT_EQ(Platform::LookUpBundleSymbol("org.gnu.libm", "stderr", Platform::SymbolKind::data), nullptr);
}

} // namespace
