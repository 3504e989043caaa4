// The crash-report client's calls. No such client ships: the start does nothing, and a test crash
// is a real one, so that the fatal paths and the system's crash handling can be tried out.
#pragma once

namespace AppKit {
namespace CrashReporting {

// At the start of the launch; nothing to start.
void Setup();
// Ends the process with a segmentation fault, its default action restored first; never returns.
[[noreturn]] void TestCrash();

} // namespace CrashReporting
} // namespace AppKit
