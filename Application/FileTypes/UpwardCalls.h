// What this library calls above itself: each routine here is given by a higher library and called
// from this one, which includes nothing of the library that gives it.
//
// Declared in its class, and given from above:
// - AbstractType::Registry::AddSettingsObserver (AbstractType.h): added to by
//   AppKit/InfoWindowController.cpp when the first Get Info window loads, so that changed type
//   settings show at once in every such window. The library's own type store observes too.
#pragma once
