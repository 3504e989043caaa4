/*
 * Prints length-prefixed text to standard error; a null message prints nothing.
 */
#include "Platform/Debugger.h"

#include <cstdio>

void DebugStr(ConstStringPtr message) {
    if (!message)
        return;
    std::fprintf(stderr, "%.*s\n", int(message[0]), reinterpret_cast<const char*>(message + 1));
}
