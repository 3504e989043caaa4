// The thin layer through which the session engine and the command code, which know only the plain
// record, reach the window of a record (its controller, TransferWindowControllerBase): its window,
// sheets and alerts, bringing it to the front, the front window, the edited mark, the toolbar and
// the listing table, the security indicator, the connect sheet and the menus of open windows.
// Also the record-level queries asked often: the protocol of the record, the
// name of an upload format, and the stall time of a transfer. The server facts that the record
// caches are in TransferWindow.h, the window's exception reporter too.
//
// An operation on a record without an annex (no window) does nothing and answers null or false.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Platform/MacTypes.h"
#include "Utilities/Alerts.h"
#include "Utilities/DomainError.h"
#include "Utilities/TextWindow.h"

struct TransferWindow;
struct TransferWindowAnnex;

// The record's window, on which its sheets are shown too; null without an annex.
Utilities::AlertWindowRef GetTransferWindowWindow(TransferWindow* w);
Utilities::AlertWindowRef GetSheetParentWindow(TransferWindow* w);

bool HasAttachedSheet(TransferWindowAnnex* annex);
bool AttachedSheetIsConnectSheet(TransferWindowAnnex* annex);
bool AttachedSheetIsErrorAlert(TransferWindowAnnex* annex);
bool TransferWindowShowsErrorAlert(TransferWindow* w);
// The connect sheet is attached and the user has edited it.
bool ConnectSheetIsDirty(TransferWindowAnnex* annex);
// Ends the attached sheet, if any, with return code 0.
void EndAttachedSheet(TransferWindowAnnex* annex);
// A warning sheet on the record's window with the localized "OK" and "Cancel" buttons; first runs
// for OK, second for Cancel (either may be empty). Returns at once.
void ShowTransferWindowAlert(TransferWindow* w, const std::string& message,
                             const boost::optional<std::string>& explanation,
                             const std::function<void()>& first, const std::function<void()>& second);

void ShowTransferWindow(TransferWindowAnnex* annex);
// Shows the window, then brings the application to the front with only its front window.
void BringTransferWindowToFront(TransferWindowAnnex* annex);
bool TransferWindowIsMain(TransferWindow* w);
// The record of the key window, else that of the main window; null when neither is a transfer
// window.
TransferWindow* FrontTransferWindow();

void SetDocumentEdited(TransferWindowAnnex* annex, bool edited);
// Validates the visible toolbar items, then the window's buttons.
void UpdateToolbar(TransferWindowAnnex* annex);
// The table shows file_list again, whole.
void ReloadCodedNames(TransferWindowAnnex* annex);

// The security indicator of the window shows the level of these options.
void SetSecurityIcon(TransferWindow* w, const IProtocol& protocol,
                     SecurityOptions::AuthenticationType authentication,
                     SecurityOptions::ProtectionType protection);
// The session engine's update_security_status, installed at start-up (SetSecurityStatusRoutine,
// UpwardCalls.h).
void UpdateSecurityStatus(TransferWindow* w);
// UpdateSecurityStatus for every record with a serial and a window.
void UpdateAllSecurityStatus();

// The New Connection sheet on the annex's window. With no error (code 0) and an item: seeded from
// the item. Otherwise, with a record: its session is first disconnected unless NOT_CONNECTED, and
// the sheet shows what was tried (the record's protocol and security, host, port, user, password
// and goto_path, default session options) with the error and the flag. Otherwise: from the item
// with the error and the flag, or empty. Nothing without a controller.
void ShowConnectSheet(TransferWindowAnnex* annex, TransferWindow* w, const ItemAccessSpecConstPtr& spec,
                      const DomainError& error, bool editUsername,
                      const TransferWindowControllerBase::ConnectContinuation& continuation);

// What a menu of the open transfer windows lists: for each record of windows (in the window
// layer's window order) that has a serial and a window and lists a remote folder, the record and
// the folder's URL text (UTF-8, absolute, without password or brackets). The menu item's title is
// the window's own.
struct TransferWindowMenuEntry {
    TransferWindow* window;
    std::string url;
};
std::vector<TransferWindowMenuEntry> TransferWindowMenuEntries(const std::vector<TransferWindow*>& windows);

// The record (with a serial) whose server-messages window is that text window; null for none.
TransferWindow* TransferWindowForMessagesWindow(const Utilities::TextWindowRef& window);
// The close action of a server-messages window: the record that shows it lets go of it (a later
// message opens a new one). Always 0.
OSStatus server_messages_window_closed(const Utilities::TextWindowRef& window);

// Uploads of the record's protocol go under unique names (use_unique_upload_names).
bool WindowUsesUniqueUploadNames(TransferWindow* w);
// The record's protocol, from its legacy authentication code, is plain FTP.
bool WindowProtocolIsFTP(TransferWindow* w);

// The localized name of an upload format (the toolbar's tooltip); any other code than the ten
// formats is an assertion failure (std::logic_error).
std::string UploadFormatName(UInt32 code);
// The format codes of the ten upload formats, in the order the menus offer them.
extern const int kUploadFormatCodes[10];
// The stall time of the transfer's next period, in ticks: (stall_periods x 60 + 60) x the
// StallTimeout preference (seconds).
SInt32 StallTimeoutTicks(TransferWindow* w);
