// Stands in for the platform's break into the low-level debugger with a message. No debugger is
// entered here: the message goes to standard error as one line and the program goes on.
#pragma once

#include "Platform/MacTypes.h"

// message: a Pascal string (a length byte, then the bytes).
void DebugStr(ConstStringPtr message);
