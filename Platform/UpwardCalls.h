// What this library calls above itself: each routine here is set by a higher library and called
// from this one, which includes nothing of the library that sets it. Each says first who sets it,
// then what it does and what runs until it is set. The headers of the parts that call them
// include this one.
//
// Declared in its class, and set from above too:
// - RunLoop::SetCallbackExceptionHandler (RunLoop.h): set by Utilities/ErrorHandler.cpp at static
//   initialization, to HandleCurrentException.
#pragma once

#include <functional>

namespace Platform {

class Exception;

// Set by Utilities/Exceptions64.cpp at static initialization.
// Where boost's own checks report (AssertionHandler.h); until then a failed check throws
// std::logic_error with the same text.
using AssertionRoutine = void (*)(const char* condition, const char* function, const char* file, long line);
void SetAssertionRoutine(AssertionRoutine routine);

// Set by Utilities/ExceptionLogging.cpp (InitializeExceptionLogging) at start-up.
// Given an uncaught platform exception before the process ends (Exception.h).
using UncaughtExceptionHandler = void (*)(const Exception&);
void SetUncaughtExceptionHandler(UncaughtExceptionHandler handler);

// Set by AppKit/KeyStateProvider.cpp (InstallKeyStateProvider).
// Whether a key is held (Keyboard.h). Replaces the provider; an empty function removes it.
void SetKeyStateProvider(std::function<bool(int)> provider);

// Set by AppKit/main/main.cpp at start-up, which refreshes the file-type registry.
// Calls changed, on the thread of the first call, once after the installed applications or the
// associations change (an entry or mimeinfo.cache written or removed, a mimeapps.list edited, as
// by a package install or xdg-mime) and the answers of LaunchServices.h have been asked for since:
// GIO notices the change on a thread of its own and delivers it from that thread's default GLib
// main context, which the GUI's event loop runs. A later call replaces the function; an empty one
// stops the calls. The answers themselves follow the change at once; this tells those who keep
// them.
void WatchApplicationChanges(std::function<void()> changed);

} // namespace Platform
