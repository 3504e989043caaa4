// What this library calls above itself: each routine or object here is set by a higher library
// and called from this one, which includes nothing of the library that sets it. Each says first
// who sets it, then what it does and what runs until it is set. The headers of the parts that
// call them include this one.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Utilities {

class AlertPresenter;
class CursorBackend;
class TextEncodingList;
class TextWindowBackend;

// Set by AppKit/QtAlertPresenter.cpp (InstallAlertPresenter) at start-up.
// The presenter of every later alert (Alerts.h); null restores a fresh headless one, which is what
// runs until then.
void SetAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

// Set by AppKit/QtCursorBackend.cpp (InstallCursorBackend) at start-up.
// The backend of every later Set and image cursor (Cursor.h); null restores a headless one, which
// is what runs until then. Image cursors made before keep the platform cursor of the backend they
// were made with.
void SetCursorBackend(std::shared_ptr<CursorBackend> backend);

// Set by AppKit/TextWindowController.cpp (InstallTextWindowFactory) at start-up, and bench drivers.
// Makes the backend of each new text window (TextWindow.h); set before the first window is made.
// An empty factory restores the in-memory one, which is what runs until then; windows already made
// keep the backend they were made with.
using TextWindowFactory = std::function<std::unique_ptr<TextWindowBackend>()>;
void SetTextWindowFactory(TextWindowFactory factory);

} // namespace Utilities

// Set by AppKit/QuarnController.cpp (InstallHelpViewer) at start-up.
// Opens the help at an anchor for show_help_anchor (OutsideApplications.h); without one the anchor
// is only logged.
void SetHelpAnchorHandler(std::function<void(const std::string& anchor)> handler);

// Set by Application/Engine/ChildProcessRelay.cpp (InstallChildProcessRelay), and bench drivers.
// The engine's child_died, told of every ended child after its watcher (ChildDiedHandler,
// ChildSignalRelay.h); without one the id goes only to the watcher.
void SetChildDiedHandler(std::function<void(int processID)> handler);

// Set only by tests; meant for the remote item model (Application/Items), whose URL parse it is.
// Whether the text, decoded with the list, gives a remote item address, for is_parseable_url
// (utility.h); without one that logs a failed check and answers false.
typedef bool (*RemoteURLParser)(const std::string& text, const Utilities::TextEncodingList& encodings);
void SetRemoteURLParser(RemoteURLParser parser);
