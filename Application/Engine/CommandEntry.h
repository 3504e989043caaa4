// The command entry: every piece of work a window does for the user starts through do_command,
// from windows, menus, scripts, command files, mirror documents, droplets and edited-file uploads.
// It completes the command's location, picks the window that will run it (an open one or a new
// one) and either appends the command to that window's queue or begins it at once. Beginning a
// command records it in the window, keeps the request that issued it for the answer, and then
// starts it (do_command_now), changes to its folder first, or connects first; command_done starts
// a command that waited for a folder change or a login.
//
// A queued command waits as its request, with the queue's own copies of the names and the local
// items; it keeps no Apple event: a script that queues a command is answered when its handler
// returns. Passwords travel
// only inside ItemAccessSpec objects, never in URL text.
//
// Main thread only.
#pragma once

#include <vector>

#include <boost/optional.hpp>

#include "Application/Engine/CommandCodes.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/CommandRequest.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/FileRef.h"

class CodedFFnameList;
struct TransferWindow;

// 0 or a Mac OS status; never throws. The request names its item, the location the command runs
// at (paramErr without one; do_window_command gives a window's command its window's location);
// for a command without a window, the security of the first name's legacy code goes into a copy
// of it. Its Apple event is kept until the command's end. out_tw receives the chosen window.
// new_window forces a new window; queue appends to the chosen window's queue.
OSStatus do_command(const CommandRequest& request, TransferWindow** out_tw = nullptr);

// Begins the request's command on the chosen window tw at the location of the request's item, which
// the window keeps with the request; throws OSError when its protocol object cannot be made (the
// window is then closed). The request's window, queue choice and start callback are not read.
OSStatus begin_command(const CommandRequest& request, TransferWindow* tw);

// The runner of a queued command: its start callback, then begin_command on tw.
void run_queued_command(TransferWindow* tw, SInt32 slot, const CommandRequest& request);

// For the recursive start states: item 1 of request.names is a full URL; moves the window to the URL's
// folder (on this connection, or a new one to another server) and starts the command there.
// paramErr (thrown as OSError) when request.names is empty or the URL names a server's root.
OSStatus begin_url_item_command(int cmd, TransferWindow* tw);

// An IDLE window's connection check: true while it is up. A closed connection disconnects the
// window quietly; an error ends the recorded command with it and disconnects.
bool ftp_idle(TransferWindow* w);
