// A window's protocol object and the end of its session. Each connected window owns one protocol
// object (FTP, or SFTP for the SSH method) whose three callbacks carry only the window's serial,
// so a signal for a window that has gone reaches nothing.
//
// do_disconnect detaches the object from the window at once and leaves its orderly end to a
// teardown on the main loop: one second after the detach it is looked at, and while a QUIT it sent
// is pending it is looked at again every second, for at most 30 seconds (measured on TickCount);
// then it is closed and deleted. The window is free for new work at once, and a reconnect builds a
// new object while the old one may still be ending.
//
// QUIT is sent when the object is still connected and the window was not in the middle of a
// transfer when it was detached (a QUIT behind a running data transfer would only be answered once
// the transfer ends).
//
// Main thread only.
#pragma once

#include <functional>

#include "Application/Engine/UpwardCalls.h"
#include "Platform/MacTypes.h"

struct TransferWindow;
class GFTP;

// Makes the window's protocol object (SFTP for auth_code 3, else FTP; the installed
// ProtocolObjectFactory's, UpwardCalls.h, when there is one) with the window's serial in its
// callbacks, replacing any it had: 0, or -108 when it cannot be made (the window then has none).
OSStatus create_protocol_object(TransferWindow* w);

// Ends the window's session. full (or a state still connecting, unless use_retry_state) resets
// the window to NOT_CONNECTED with its folder and listing forgotten, else to IDLE_DISC keeping them;
// forget_password zeroes the password of a full reset. use_retry_state judges the files of the
// transfer by the state the retry failed in. A server-to-server partner is disconnected too and
// both links are cleared.
void do_disconnect(TransferWindow* w, int full, int forget_password, bool use_retry_state);

// The Stop command: the connection prompts are ended (their sheet closed) as cancelled, the
// connecting steps end as cancelled, the resting states do nothing, and any other state goes to
// ABORTING.
void stop_current_operation(TransferWindow* w);

// Where the teardown's one-second checks are run. The default is a one-shot timer on the current
// run loop; tests install one that runs the checks when they say. Null restores the default.
typedef std::function<void(std::function<void()> check)> TeardownScheduler;
void SetProtocolTeardownScheduler(TeardownScheduler scheduler);

// How many detached protocol objects are still ending.
int PendingProtocolTeardowns();
