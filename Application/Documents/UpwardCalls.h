// What this library calls above itself: each routine here is set by a higher library (the window
// layer in AppKit) and called from this one, which includes nothing of the library that sets it.
// Each says first who sets it, then what it does and what runs until it is set. The headers of the
// parts that call them include this one.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Set by AppKit/QuarnAppDelegate.cpp (ApplicationWillFinishLaunching) at start-up.
// What opening documents does (OpenDocuments, AppleEventHandlers.h): the delegate's openFiles. An
// empty routine restores the default, which writes the paths to the log and opens nothing.
using OpenDocumentsRoutine = std::function<void(const std::vector<std::string>& paths)>;
void SetOpenDocumentsRoutine(OpenDocumentsRoutine routine);

// Set by AppKit/PreferencesWindowController.cpp (InstallPreferencesWindow) at start-up.
// What showing the preferences does; empty: nothing.
void SetShowPreferencesRoutine(std::function<void()> routine);

// Set by AppKit/QuarnAppDelegate.cpp (ApplicationWillFinishLaunching) at start-up.
// What a start without arguments asks of the running instance, the reopen event (a window to the
// front, or a New Connection window); empty: nothing.
void SetReopenRoutine(std::function<void()> routine);
