// The fatal handlers: when the process ends through the terminate path, through exit, or with a
// platform exception that nothing caught, the stacks recorded since the last trace file and the
// stack of the ending itself are written to a trace file before the process is gone.
#pragma once

#include <string>

namespace ExceptionLogging {

// The message lines of the fatal handlers' trace files.
constexpr const char* kTerminateMessage = "Exiting due to terminate()";
constexpr const char* kExitMessage = "Exiting due to exit()";
constexpr const char* kUncaughtExceptionMessage = "Exiting due to uncaught exception";

// Whether the trace file at path records a crash: its message is that of the terminate path or of
// an uncaught exception (an ordinary exit is no crash). False for a file that cannot be read.
bool TraceFileRecordsACrash(const std::string& path);

} // namespace ExceptionLogging

// Main thread, once, directly after Logging::Setup() and before "=== Quarn launching ===" is
// written to standard error; later calls do nothing. Installs, for the rest of the process:
// - a terminate handler: trace file "Exiting due to terminate()", then the terminate handler it
//   replaced (which ends the process);
// - an exit handler (atexit): trace file "Exiting due to exit()", then the exit goes on;
// - a platform uncaught-exception handler: trace file "Exiting due to uncaught exception" with
//   the explanation "<name> — <reason>", then the handler it replaced, when there was one.
// Each handler records its own stack and waits until the file is written; each runs on the
// thread that is ending the process. Logs "Initialized exception logging" to the global facade.
void InitializeExceptionLogging();
