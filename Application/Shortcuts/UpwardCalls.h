// What this library calls above itself: each routine here is set by a higher library and called
// from this one, which includes nothing of the library that sets it. Each says first who sets it,
// then what it does and what runs until it is set. The headers of the parts that call them
// include this one.
//
// Main thread only.
#pragma once

#include <functional>

// Set by AppKit/PreferencesWindowController.cpp when the preferences window is first shown.
// What RefreshPreferencesWebViewMappings does (WebViewMappingsController.h): the window reloads its
// table of web mappings. An empty function for none, which is what runs until then. Returns the one
// installed before.
std::function<void()> SetPreferencesWebViewMappingsRefresher(std::function<void()> refresher);
