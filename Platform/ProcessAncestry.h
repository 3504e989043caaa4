// Who started a process: its parent as the kernel reports it (/proc/PID/stat), and whether a
// process descends from another.
#pragma once

#include <sys/types.h>

namespace Platform {

// The parent of process, or 0 when it has none or cannot be read (it has gone).
pid_t ParentProcess(pid_t process);

// True when ancestor is process itself's parent, grandparent and so on; false for the process
// itself, for ancestors of 0 or less, and when the chain cannot be read.
bool ProcessDescendsFrom(pid_t process, pid_t ancestor);

} // namespace Platform
