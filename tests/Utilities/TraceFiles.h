// The trace files of the backtrace log, in the test home's log folder.
#pragma once

#include <cstdio>
#include <string>

#include "Utilities/BacktraceLog.h"
#include "Utilities/Logging.h"
#include "tests/support/TestSupport.h"

inline std::string TraceFolder() {
    return TestSupport::TestHome() + "/XDG_DATA_HOME/quarn/Logs";
}

// Lets the trace files that earlier tests of the process queued land, then removes every file of
// the folder, so that a test counts its own only (the log keeps at most 50 files).
inline void StartWithNoTraceFiles() {
    Logging::Shared().GetBacktraceLog().FlushWithMessage("sync", true);
    for (const std::string& name : TestSupport::FolderEntries(TraceFolder()))
        std::remove((TraceFolder() + "/" + name).c_str());
}
