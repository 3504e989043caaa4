// Keeps the tests of one test program apart when they run in one process (a shuffled run, or a
// repeated one): what a test changes for the whole process is put back after it.
#pragma once

#include <string>

namespace TestSupport {

// Tells GLib, which reads HOME and the XDG folder variables once per process, their values now;
// and GIO to find the MIME database anew. For whatever changes those variables.
void FoldersMayHaveChanged();

// A variable that a fixture of the whole process (one started on first use that lasts until the
// process exits) has set: the tests after it keep its value.
void KeepForTheProcess(const std::string& variable);

// Called once by the test programs' entry, after InitGoogleTest.
void InstallProcessStateGuard();

} // namespace TestSupport
