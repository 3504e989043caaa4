// Choosing, creating, cloning and closing transfer windows. Every command that names a remote
// location runs in some window: the command entry asks WindowForAccessSpec which open window serves
// the access spec, or gets a new one made from the first free record of the table. A window is
// cloned (New Window with the same connection) from a connected one, and closed together with the
// half-open partner of a server-to-server transfer.
//
// A window chosen for an item is always on the item's server: the comparison is RemoteItemSpec's
// operator== over the whole server address (protocol, host, user, port, authentication and
// protection; the password is not compared), never a partial match.
//
// What this code needs of the layers around it comes through three installed routines
// (UpwardCalls.h): the session engine's hooks (keep-alive check, state setter, protocol object,
// disconnect, Apple-event resumption), the window layer's controller factory, and the window
// layer's window order. Until they are installed no session exists: no connection is alive, the
// state is stored as it is, a clone gets no protocol object (it is left CONNECTING for the engine
// to connect), and no window can be made.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Platform/MacTypes.h"

class TransferWindowControllerBase;
struct TransferWindow;

// The records of the application's transfer windows in the order the application lists its
// windows (the installed TransferWindowOrderRoutine), which decides ties between equally
// qualified windows.
std::vector<TransferWindow*> TransferWindowsInWindowOrder();

// The window predicates: each false for a null record or one with serial 0. IsIdleConnectedWindow
// and IsLiveWindow run the keep-alive check (only when no sheet is attached).
bool TransferWindowHasSheet(TransferWindow* w);
// No sheet; alive or IDLE_DISC; no running command.
bool IsIdleConnectedWindow(TransferWindow* w);
// No sheet; alive or not IDLE_DISC.
bool IsLiveWindow(TransferWindow* w);
// Connected (not NOT_CONNECTED) to the item's server.
bool IsOnSameServer(TransferWindow* w, const ItemAccessSpec& spec);
// On the item's server with a known working folder that is the item's folder (both resolved
// against the window's login folder; a trailing "/" does not count).
bool IsAtSameFolder(TransferWindow* w, const ItemAccessSpec& spec);
// NOT_CONNECTED, no running command, and no sheet or an untouched connect sheet.
bool IsReusableEmptyWindow(TransferWindow* w);

// Takes the first record without a window: resets it and gives it listings, a controller, the
// title, the default upload format and download mode, a progress display and the state
// NOT_CONNECTED, and shows the window unless shown is false (a window made for a command that runs
// unseen). 0 and the record in *outWindow; -108 with all 256 records in use (and nothing changed);
// else the status of the exception caught, the record closed again.
OSStatus NewTransferWindow(const std::string& title, TransferWindow** outWindow, bool shown = true);

// The window for a command on the item, into *outWindow. forceNew makes a new one. Otherwise the
// item takes the security options of the legacy method and protection flag; the issuing window
// serves when it is a reusable empty window or an idle connected one on the item's server; else
// the open windows are searched, in turn, for a live one at the item's folder, a live one on its
// server, any on its server and a reusable empty one (whose untouched connect sheet is ended);
// none found, a new window is made, titled with the item's host, and shown unless hidden (the
// command is not to show its window). Throws OSError when a new window cannot be made,
// std::runtime_error when the item's protocol cannot carry those options.
void WindowForAccessSpec(const ItemAccessSpec& spec, UInt8 legacyAuthMethod, UInt8 protect,
                         TransferWindow* issuingWindow, TransferWindow** outWindow, bool forceNew,
                         bool queueMode, bool hidden = false);

// An open window idle on the item's very folder (connected, or disconnected while idle) with no
// sheet and nothing running or queued, for a command from outside that must neither move nor end
// a window the user is working in; null when there is none. The item is compared as
// WindowForAccessSpec compares it.
TransferWindow* IdleWindowAtFolder(const ItemAccessSpec& spec, UInt8 legacyAuthMethod, UInt8 protect);

// Walks the windows in window order and answers the first (queueMode false) or last (queueMode
// true) whose record the predicate accepts and that can take a command: without queueMode an idle
// connected window with nothing queued or running from its queue, or a reusable empty one; with
// queueMode also a window that runs or holds queued commands. Null when none qualifies.
TransferWindow* SearchOpenTransferWindows(const std::function<bool(TransferWindow*)>& predicate,
                                          bool queueMode);

// auth_code, encrypt, the download mode and the upload format.
void CopyTransferWindowSettings(const TransferWindow* from, TransferWindow* to);

// New Window with the same connection: a new window with the source's settings, server, login and
// password, its go-to folder the source's working folder, a protocol object, CONNECTING and shown,
// into *outWindow when given. paramErr for a source that is NOT_CONNECTED; the status of a failure,
// the new window closed again.
OSStatus CloneTransferWindow(TransferWindow* source, TransferWindow** outWindow);

// Closes the window of a record in use (ending its sheet first), and with it, in turn, each
// server-to-server partner that was still connecting (state below 9) and is in use. Closing a
// window closes its record (CloseTransferWindowRecord): the annex releases the controller and so
// the window.
void CloseTransferWindowNow(TransferWindow* w);

// Ends a window's session and returns its record to the free pool with a new serial. Nothing for a
// record not in use or with serial 0; in_use and serial are cleared first, so that late callbacks
// find nothing. Then: the progress display's transfer ends as cancelled, the session is
// disconnected at once, the annex goes, the protocol object, listings and progress display are
// deleted, a suspended Apple event is resumed with userCanceledErr, the upload references are
// disposed of, the power registration ends, and the record is reset. Each step's exception is
// logged and the next step runs: the close never fails. The window controller calls it when its
// window closes.
void CloseTransferWindowRecord(TransferWindow* w);
