#include "Platform/ProcessAncestry.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Platform/FileDescriptor.h"

namespace Platform {

pid_t ParentProcess(pid_t process) {
    if (process <= 0)
        return 0;
    const std::string path = "/proc/" + std::to_string(process) + "/stat";
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return 0;
    char buffer[512];
    const ssize_t count = read(fd.Get(), buffer, sizeof buffer - 1);
    if (count <= 0)
        return 0;
    buffer[count] = 0;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the fields after it
    // start after its last ')'.
    const char* close = std::strrchr(buffer, ')');
    if (!close)
        return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2 || parent < 0)
        return 0;
    return parent;
}

bool ProcessDescendsFrom(pid_t process, pid_t ancestor) {
    if (ancestor <= 0)
        return false;
    // A chain is never longer than the number of processes; the bound only guards against a chain
    // that changes while it is read.
    for (int depth = 0; depth < 4096; ++depth) {
        process = ParentProcess(process);
        if (process <= 0)
            return false;
        if (process == ancestor)
            return true;
    }
    return false;
}

} // namespace Platform
