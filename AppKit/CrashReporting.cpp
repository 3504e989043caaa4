#include "AppKit/CrashReporting.h"

#include <csignal>
#include <cstdlib>

namespace AppKit {
namespace CrashReporting {

void Setup() {}

void TestCrash() {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort(); // the signal was blocked: end all the same
}

} // namespace CrashReporting
} // namespace AppKit
