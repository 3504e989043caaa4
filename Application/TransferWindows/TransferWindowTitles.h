// The three texts of a transfer window that its record keeps current: the title (folder and
// server), the item-count line under the file list and the freshness line (when the listing was
// read). The engine calls these whenever the state, the listing or the folder changes; the
// shortcuts window calls UpdateAllTransferWindowTitles when its list changes, since titles show
// shortcut names.
//
// The texts go to the record's controller (TransferWindowControllerBase). They never hold the
// password: the title is built from the folder's name and the host or a shortcut's name. A
// failure while a text is built is logged with its stack and leaves that text as it was.
//
// Main thread only.
#pragma once

#include "Platform/MacTypes.h"

struct TransferWindow;
struct TransferWindowAnnex;

// "<folder> -- <server>": the name of the working folder ("/" for the server's root) and the name
// of the nearest default shortcut (NearestShortcut.h), else the host; the host name alone while
// the working folder is not known. The document-icon button shows the folder image. Nothing
// changes for a record without a window, without a protocol object or without a serial.
//
// Windows whose titles would be the same (two windows onto one place) are told apart: the host
// gets the user ("u@host") where their users differ and the port ("host:2121", never the
// protocol's default) where their ports differ; windows still alike get " (2)", " (3)"... after
// the first opened. A window's update retitles the others it is told apart from; one that cannot
// update (no protocol object) keeps its title and still counts.
void UpdateTransferWindowTitle(TransferWindow* w);
// UpdateTransferWindowTitle for every record of the table that has a window.
void UpdateAllTransferWindowTitles();
void SetTransferWindowTitle(TransferWindowAnnex* annex, const char* title);

// From the number of listing entries T, the controller's shown rows S and selected rows N, in
// the user's number format: "T items" (S is T, nothing selected; "1 item" for one), "N of T
// selected", "N of S selected; T total" (S differs from T), "S of T shown" (S differs, nothing
// selected).
void UpdateItemCountText(TransferWindow* w);

// Stores when the shown listing was read (Mac seconds, 0 for not recorded) and shows "As of
// <date>" in the medium date and short time styles, or hides the line for 0.
void SetListingDate(TransferWindow* w, UInt64 date);
