// What this library calls above itself: each routine or object here is set by a higher library
// (the session engine in Application/Engine, or the window layer in AppKit) and called from this
// one, which includes nothing of the library that sets it. Each says first who sets it, then what
// it does and what runs until it is set. The headers of the parts that call them include this one.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <boost/function.hpp>

#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusViews.h"
#include "Platform/MacTypes.h"

class SessionInterface;
class TransferWindowControllerBase;
class TransferWindowError;
struct TransferWindow;
struct WebViewMappingEditorRequest;

// --- Set by the session engine (Application/Engine) ---

// Set by Application/Engine/SessionEngine.cpp (InstallSessionEngine) at start-up.
// The engine's poll routine (do_poll), the one step of a window's session that PollTransferWindow
// runs (TransferWindowPolling.h); until it is set no record is polled.
typedef void (*TransferWindowPollRoutine)(TransferWindow* w);
void SetTransferWindowPollRoutine(TransferWindowPollRoutine routine);

// Set by Application/Engine/SessionEngine.cpp (InstallSessionEngine) at start-up.
// What shows a failed command on its window (ShowTransferWindowFailure), which may disconnect the
// window (ReportTransferWindowException, TransferWindow.h). Without one a failed command is only
// logged.
typedef void (*TransferWindowFailureRoutine)(TransferWindow* w, const TransferWindowError& error);
void SetTransferWindowFailureRoutine(TransferWindowFailureRoutine routine);

// Set by Application/Engine/SessionEngine.cpp (InstallSessionEngine) at start-up, and by tests.
// What the session engine lends the choice of windows (TransferWindowChoice.h); the state setter
// is this library's own (InstallSessionStateSetter, SessionStates.h), which the engine puts in.
// Any routine left empty has the behaviour told.
struct TransferWindowSessionHooks {
    // ftp_idle: the keep-alive check of an idle window, which may find a dead connection and
    // disconnect the window; true while the connection is alive. None: false.
    std::function<bool(TransferWindow*)> keep_alive;
    // set_quarn_state, the one state setter. None: the change is only stored (store_quarn_state).
    std::function<void(TransferWindow*, QuarnState state)> set_state;
    // create_protocol_object: 0, or the status of the failure. None: no object, 0.
    std::function<OSStatus(TransferWindow*)> create_protocol_object;
    // do_disconnect with its now and final flags. None: nothing.
    std::function<void(TransferWindow*, bool now, bool final)> disconnect;
    // Resumes a suspended Apple event with the result. None: the suspension is only forgotten.
    std::function<void(void* suspension, OSStatus result)> resume_apple_event;
    // end_edits_of_window: the edits the closing window opened end with it. None: nothing.
    std::function<void(UInt32 window_serial)> end_edits;
};
// Replaces every hook; the engine sets them once, tests as they need.
void SetTransferWindowSessionHooks(TransferWindowSessionHooks hooks);

// Set by Application/Engine/SessionEngine.cpp (InstallSessionEngine) at start-up.
// The engine's update_security_status (the toolbar, the buttons and the security indicator of one
// record), for UpdateSecurityStatus (TransferWindowServices.h); until then, and for an empty
// routine, nothing is updated.
typedef boost::function<void(TransferWindow*)> SecurityStatusRoutine;
void SetSecurityStatusRoutine(const SecurityStatusRoutine& routine);

// Set by Application/Engine/SessionEngine.cpp (InstallSessionEngine) at start-up.
// The engine's immediate disconnection (do_disconnect with its now flag); ShowConnectSheet
// (TransferWindowServices.h) calls it for a record whose session is not NOT_CONNECTED. Until then
// nothing is disconnected.
typedef boost::function<void(TransferWindow*)> DisconnectRoutine;
void SetImmediateDisconnectRoutine(const DisconnectRoutine& routine);

// --- Set by the window layer (AppKit) ---

// Set by AppKit/QtSessionInterface.cpp (InstallSessionInterface) at start-up, and bench drivers.
// What the session engine asks of the windows (SessionInterface.h), for every later call; null
// restores the one that cancels every question, which is what runs until then.
void SetSessionInterface(std::shared_ptr<SessionInterface> interface);

// Set by AppKit/TransferWindowController.cpp at start-up, and by the bench drivers.
// A new window controller ("TransferWindowController") with the three views of its status pane; a
// view not given is a headless one. Without one NewTransferWindow (TransferWindowChoice.h) fails
// with paramErr. A factory may throw.
struct NewTransferWindowController {
    std::unique_ptr<TransferWindowControllerBase> controller;
    StatusTextFieldPtr statusText;
    StatusTextFieldPtr status2Text;
    StatusProgressBarPtr progressIndicator;
};
typedef std::function<NewTransferWindowController()> TransferWindowControllerFactory;
void SetTransferWindowControllerFactory(TransferWindowControllerFactory factory);

// Set by AppKit/QuickLookController.cpp when the Quick Look controller is first used.
// The preview panel's part in a change of selection (SelectionDidChange, TransferWindowListing.h):
// whether the panel shows, and the preview of the selection (the view command, 5, with flag value
// 16). Without both nothing is previewed.
struct SelectionChangeHandlers {
    boost::function<bool()> previewPanelShowing;
    boost::function<void(TransferWindow*)> previewSelection;
};
void SetSelectionChangeHandlers(const SelectionChangeHandlers& handlers);

// Set by AppKit/WebViewSheetController.cpp (InstallWebViewSheet) at start-up.
// Shows the mapping editor sheet on the window (TransferWindowWebView.h); none until then
// (nothing is shown).
typedef std::function<void(TransferWindow* w, const WebViewMappingEditorRequest& request)>
    WebViewMappingEditorSheet;
void SetWebViewMappingEditorSheet(WebViewMappingEditorSheet show);

// Set by AppKit/ShortcutListWindowController.cpp when the default shortcuts window is made.
// The collection of that window, or none (NearestShortcut.h); emptied when the window goes. An
// empty source removes the one installed; without one there are no default shortcuts.
typedef boost::function<ShortcutCollectionPtr()> DefaultShortcutsSource;
void SetDefaultShortcutsSource(const DefaultShortcutsSource& source);

// Set by AppKit/ShortcutEditorWindowController.cpp (InstallShortcutEditorRunner) at start-up.
// The shortcut editor, run as a modal window seeded with the access spec (its password left out),
// or empty for none; answers the edited shortcut, or none when the user cancels
// (ShortcutListModel.h). Without one the New Shortcut command does nothing.
typedef std::function<ShortcutPtr(const ItemAccessSpecPtr& seed)> ShortcutEditorRunner;
void SetShortcutEditorRunner(ShortcutEditorRunner run);

// --- Meant for the window layer, which sets neither yet ---

// Set only by tests so far; meant for AppKit's list of windows.
// The records of the application's transfer windows in the order the application lists its
// windows, which decides ties between equally qualified windows (TransferWindowChoice.h). Without
// one: the records with a window, in table order.
typedef std::function<std::vector<TransferWindow*>()> TransferWindowOrderRoutine;
void SetTransferWindowOrderRoutine(TransferWindowOrderRoutine routine);

// Set only by tests so far; meant for AppKit's shortcuts window.
// The shortcut of the shortcuts window nearest to a location (its own or the deepest folder above
// it), whose name then titles the entry of the recent connections (RecentConnections.h); none when
// there is no such window or shortcut. None until it is set.
typedef std::function<ShortcutPtr(const RemoteItemSpec& location)> RecentConnectionsNearestShortcut;
void SetRecentConnectionsNearestShortcut(RecentConnectionsNearestShortcut find);
